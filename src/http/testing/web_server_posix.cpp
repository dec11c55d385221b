/*
 * Runs the server as a child joined by two pipes, one to its standard input and one from its
 * standard output. StartServerProcess forks and hands the parent's ends to a PosixServerProcess,
 * which owns them and the process until it is destroyed.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "http/testing/web_server.h"

namespace quorvel::http::testing {
namespace {

class PosixServerProcess final : public ServerProcess {
 public:
  PosixServerProcess(pid_t pid, int input, FILE* output) : pid_(pid), input_(input), output_(output) {}
  ~PosixServerProcess() override {
    if (output_) fclose(output_);
    close(input_);
    kill(pid_, SIGTERM);
    // Waiting reaps the child, which would otherwise stay behind as a zombie.
    waitpid(pid_, nullptr, 0);
  }

  bool ReadLine(std::string* line) override {
    char buf[256] = {};
    if (!output_ || !fgets(buf, sizeof buf, output_)) return false;
    *line = buf;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
  }

 private:
  pid_t pid_;
  int input_;
  FILE* output_;
};

}  // namespace

std::unique_ptr<ServerProcess> StartServerProcess(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string* error) {
  int in[2], out[2];
  if (pipe(in) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    *error = "pipe failed";
    return nullptr;
  }
  // The pointers borrow from `program` and `args`; execvp needs the closing null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    // If the child kept this write end, it would never see its own input end.
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed; _exit skips flushing stdio buffers copied from the parent.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this end, ReadLine could not see the output end.
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    *error = "fork failed";
    return nullptr;
  }
  return std::make_unique<PosixServerProcess>(pid, in[1], fdopen(out[0], "r"));
}

}  // namespace quorvel::http::testing
