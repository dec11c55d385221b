/*
 * Runs the test server script as a child process and learns its ports from the lines it prints.
 * Listeners are requested on port 0, so the system picks free ones, and the constructor blocks
 * until they are announced. A failed start leaves `error_` set and `port_` not positive, so
 * callers check ok() before they build a URL.
 */
#include "http/testing/web_server.h"

#include <cstdlib>
#include <cstring>

namespace quorvel::http::testing {
namespace {

// The port of a "listening HOST:PORT" line, or 0.
int ListeningPort(const std::string& line) {
  size_t colon = line.rfind(':');
  // rfind from position 0 is a prefix test. "listening HOST:8123" gives 8123; text without a
  // number after the colon gives 0, the failure value.
  if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) return 0;
  return std::atoi(line.c_str() + colon + 1);
}

}  // namespace

WebServer::WebServer(const std::vector<TlsListener>& tls, const std::vector<std::string>& extra_args) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  const char* python = std::getenv("QUORVEL_PYTHON");
  std::string script = std::string(source ? source : ".") + "/tests/testnet/webserver.py";
  std::vector<std::string> args = {script, "--listen", "127.0.0.1:0", "--exit-on-eof"};
  for (const TlsListener& l : tls) {
    args.push_back("--tls");
    args.push_back("127.0.0.1:0," + l.cert_file + "," + l.key_file + (l.legacy ? ",tls1.1" : ""));
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::string failure;
  process_ = StartServerProcess(python && *python ? python : "python3", args, &failure);
  if (!process_) {
    error_ = "test web server did not start (" + script + "): " + failure;
    return;
  }
  // One line per listener, plain first, then the TLS ones in order.
  std::string line;
  int plain = process_->ReadLine(&line) ? ListeningPort(line) : 0;
  for (size_t i = 0; i < tls.size() && plain > 0; ++i) {
    int port = process_->ReadLine(&line) ? ListeningPort(line) : 0;
    if (port <= 0) {
      // One missing TLS port fails the whole start, not just that listener.
      plain = 0;
      break;
    }
    tls_ports_.push_back(port);
  }
  port_ = plain;
  if (port_ <= 0) error_ = "test web server did not start (" + script + ")";
}

WebServer::~WebServer() = default;

std::string WebServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quorvel::http::testing
