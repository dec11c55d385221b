// The MCP endpoint of the Streamable HTTP transport, apart from any HTTP
// server: one request in (method, target, headers, body), one response out.
// The daemon (daemon.h) reads requests off the wire and writes responses;
// everything the protocol asks of an HTTP request is decided here, so it can
// be tested and fuzzed without sockets.
//
// One endpoint path, /mcp. Both protocol eras are served:
// - Handshake era: initialize (without Mcp-Session-Id) opens a session and
//   its reply carries a new Mcp-Session-Id; every later POST names it (400
//   without, 404 when unknown or ended) and runs under the revision that
//   initialize negotiated. DELETE ends a session and cancels its calls. A
//   MCP-Protocol-Version header, when sent, must be a handshake revision.
// - Stateless era (2026-07-28): each request stands alone; no session.
//   MCP-Protocol-Version and Mcp-Method are required and must match the body
//   (Mcp-Name too, for tools/call), with 400 and error -32020 otherwise; 400
//   for invalid _meta and for an unsupported revision; 404 for removed and
//   unknown methods. An MCP-Protocol-Version header that names this
//   revision puts a message in this era even without _meta (initialize
//   excepted); its notifications and replies are taken (202) and dropped.
// A request with a progress token, from a client that accepts
// text/event-stream, is answered with an event stream (progress
// notifications, then the reply); every other one with JSON. Notifications
// and client replies get 202. A client that goes away cancels its calls.
//
// Before any of that: Host and Origin must name an allowed host (403), a
// bearer token must match when one is configured (401), bodies are capped
// (413) and so are requests in flight (503). A full session table ends the
// idle session used longest ago to make room (503 when none is idle).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server.h"
#include "memory/budget.h"
#include "net/ip_addr.h"

namespace quorvel::mcphttp {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "POST", "DELETE", ...
  std::string target;  // the request target, "/mcp" or with a query
  std::vector<Header> headers;
  std::string body;
  bool body_too_large = false;  // more than the endpoint's cap arrived; body is cut
  // The memory reserved for the request (see EndpointOptions::memory), held
  // until the calls it starts have returned; may be null.
  std::shared_ptr<memory::Reservation> memory;
};

// An event stream still being written: progress notifications and then the
// reply, each one whole SSE event. Read from one thread at a time.
class EventStream {
 public:
  enum class Next { kEvent, kEnd, kWaiting };
  virtual ~EventStream() = default;
  // Waits up to `wait` for the next event and puts its bytes in `*event`;
  // kEnd once the reply has been read.
  virtual Next Read(std::string* event, std::chrono::milliseconds wait) = 0;
  // The client went away: the calls still running are cancelled.
  virtual void Abandon() = 0;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;  // Content-Type among them when there is a body
  std::string body;
  std::shared_ptr<EventStream> stream;  // when set, the body is this stream
};

// Limits, each a named constant of the endpoint.
inline constexpr size_t kMaxBodyBytes = 4u << 20;
inline constexpr size_t kMaxRequestsInFlight = 256;
inline constexpr size_t kMaxSessions = 1024;
inline constexpr std::chrono::minutes kSessionIdleLimit{60};
// How often a waiting request looks whether its client is still there.
inline constexpr std::chrono::milliseconds kClientCheckInterval{100};

struct EndpointOptions {
  // Host names (no port) that Host and Origin may name; empty: any.
  std::vector<std::string> allowed_hosts;
  // When not empty, every request must carry "Authorization: Bearer TOKEN".
  std::string token;
  // When set, the daemon reserves each request's mcp::MessageCost (of its
  // declared length, or of kMaxBodyBytes) before its body is read, waiting
  // up to kRequestMemoryWait, and answers 503 (closing the connection) when
  // it gets no room.
  std::shared_ptr<memory::Budget> memory{};
};

inline constexpr std::chrono::seconds kRequestMemoryWait{10};

// A 503 for a request that cannot be served now, with `message` and
// Retry-After: 1.
Response Busy(std::string_view message);

// The answer to a request whose body has no one sure length (RFC 9112,
// section 6): Content-Length together with Transfer-Encoding, Content-Length
// lines that differ, or a Transfer-Encoding other than chunked. A proxy and
// this server could read such a body differently, and take the rest for a
// request of its own (request smuggling), so it is answered 400 and the
// connection closed (the answer carries "Connection: close"). For the
// headers as they arrive, before any of the body is read; nullopt when the
// framing is sound.
std::optional<Response> CheckFraming(const std::vector<Header>& headers);

// The host names a server bound to `address` answers to: the loopback names
// for a loopback address, that address's text alone for another one, and
// none (any Host) for an unspecified one.
std::vector<std::string> HostsForAddress(const net::IPAddr& address);

class Endpoint {
 public:
  // `server` must pass Check and outlive the endpoint.
  Endpoint(const mcp::Server& server, EndpointOptions options);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Serves one request; blocks until a JSON reply is ready, or returns a
  // stream at once. `client_alive` is asked every kClientCheckInterval while
  // calls run; false cancels them. Thread-safe.
  Response Handle(const Request& request, const std::function<bool()>& client_alive);

  // Refuses new requests (503) and ends every session; calls in flight run on.
  void Close();
  // Cancels every call still running (after Close, when time is up); each
  // still answers its request with the reply it returns.
  void Abort();

  // Requests being served, streams not yet finished included.
  size_t InFlight() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::mcphttp
