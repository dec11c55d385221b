// MCP over Streamable HTTP on a listening socket: libmicrohttpd reads the
// requests (one thread per connection, so a call may block its own
// connection's thread, never another's) and the Endpoint answers them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "mcp/server.h"
#include "mcphttp/endpoint.h"
#include "net/endpoint.h"

namespace quorvel::mcphttp {

// Connections open at once; past it new ones wait in the listen queue until
// one closes.
inline constexpr unsigned kMaxConnections = 512;
// A connection that sends or reads nothing for this long is closed; an
// event stream whose call has been quiet for a third of it sends a comment
// line.
inline constexpr unsigned kIdleTimeoutSeconds = 30;
// A request must arrive whole, headers and body, within this time of its
// connection beginning to wait for it (on opening, or after the previous
// answer): a client that sends a byte now and then, so the idle timeout
// never runs out, is cut off then, and cannot hold its thread.
inline constexpr unsigned kRequestArrivalSeconds = 60;
// Memory for one connection's request line and headers; larger ones are
// refused with 431.
inline constexpr size_t kMaxHeaderBytes = 64u << 10;

// The time limits of a connection (tests shorten them), and how long a
// request waits for its memory (see EndpointOptions::memory).
struct ConnectionTimes {
  std::chrono::seconds idle{kIdleTimeoutSeconds};
  std::chrono::seconds arrival{kRequestArrivalSeconds};
  std::chrono::milliseconds memory_wait{kRequestMemoryWait};
};

// Reads the -http option's "ADDRESS:PORT": an IPv4 literal, "[IPv6]" or
// "localhost" (127.0.0.1), and a port from 0 (any free one) to 65535, into
// the endpoint to listen on (an IPv4-mapped address as its IPv4 address, no
// zone).
base::Result<net::Endpoint> ParseListenAddress(std::string_view text);

class Daemon {
 public:
  // Listens on `address` and serves `server` (which must pass Check and
  // outlive the daemon) until Stop.
  static base::Result<std::unique_ptr<Daemon>> Start(const mcp::Server& server, const net::Endpoint& address,
                                                     EndpointOptions options, ConnectionTimes times = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The port it listens on (the one chosen, for port 0).
  int port() const { return port_; }

  // Stops accepting connections, answers new requests on open ones with 503,
  // lets the requests in flight finish for up to `drain`, then cancels what
  // is left and closes every connection.
  void Stop(std::chrono::milliseconds drain);

 private:
  struct Impl;
  explicit Daemon(std::unique_ptr<Impl> impl, int port);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Blocks until the process is asked to stop: SIGTERM or SIGINT; on Windows
// Ctrl-C, Ctrl-Break or the console closing (daemon_posix.cpp,
// daemon_windows.cpp). Call it once, from the thread that will stop the
// daemon, before other threads start, so they never take these signals.
void PrepareForStopSignal();
void WaitForStopSignal();

}  // namespace quorvel::mcphttp
