#include "http/testing/web_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::http::testing {

WebServer::WebServer() {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  std::string script = std::string(source ? source : ".") + "/tests/testnet/webserver.py";
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execlp("python3", "python3", script.c_str(), "--listen", "127.0.0.1:0", "--exit-on-eof",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  FILE* f = fdopen(out[0], "r");
  char line[256] = {};
  if (f && fgets(line, sizeof line, f)) {
    const char* colon = std::strrchr(line, ':');
    if (std::strncmp(line, "listening ", 10) == 0 && colon) port_ = std::atoi(colon + 1);
  }
  if (f) fclose(f);
  if (port_ <= 0) error_ = "test web server did not start (" + script + ")";
}

WebServer::~WebServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string WebServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quorvel::http::testing
