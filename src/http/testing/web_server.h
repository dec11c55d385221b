// Test helper: the project's test web server (tests/testnet/webserver.py)
// started on a loopback port for the lifetime of the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorvel::http::testing {

class WebServer {
 public:
  // Starts the server on 127.0.0.1 and a free port; `ok()` tells whether it
  // came up (it needs python3 and QUORVEL_SOURCE_DIR).
  WebServer();
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace quorvel::http::testing
