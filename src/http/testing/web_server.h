// Test helper: the project's test web server (tests/testnet/webserver.py)
// started on loopback ports for the lifetime of the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvel::http::testing {

// One TLS listener of the server: the certificate chain and key it presents
// (PEM files); with `legacy` it offers nothing newer than TLS 1.1.
struct TlsListener {
  std::string cert_file;
  std::string key_file;
  bool legacy = false;
};

// The running server program; how it is started and stopped depends on the
// system (web_server_posix.cpp, web_server_windows.cpp).
class ServerProcess {
 public:
  // Ending the object closes the program's input, which stops the server.
  virtual ~ServerProcess() = default;
  // Reads one line the program printed, without the line end; false at the
  // end of its output.
  virtual bool ReadLine(std::string* line) = 0;
};

// Starts `program` with `args`; its standard input and output lead back to
// the returned object. On failure returns null and fills `*error`.
std::unique_ptr<ServerProcess> StartServerProcess(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string* error);

class WebServer {
 public:
  // Starts the server on 127.0.0.1 and a free port, plus one free port per
  // entry of `tls`; `ok()` tells whether it came up (it needs python3, or the
  // program named by QUORVEL_PYTHON, and QUORVEL_SOURCE_DIR).
  // `extra_args` go to the program as they are (for example "--proxy-auth").
  explicit WebServer(const std::vector<TlsListener>& tls = {},
                     const std::vector<std::string>& extra_args = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // The port of TLS listener `i`, in the order given.
  int tls_port(size_t i) const { return tls_ports_.at(i); }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path) const;

 private:
  std::unique_ptr<ServerProcess> process_;
  int port_ = 0;
  std::vector<int> tls_ports_;
  std::string error_;
};

}  // namespace quorvel::http::testing
