// The libcurl core shared by the HTTP clients: one multi handle per engine,
// driven by one loop thread that owns it, so every transfer of the engine
// shares one connection pool without libcurl's (not thread-safe) shared
// connection cache. Callers block in Run on their own thread until their
// transfer ends, is cancelled or runs past its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "http/client.h"
#include "http/proxy.h"
#include "net/socket.h"

namespace quorvel::http::internal {

using Clock = std::chrono::steady_clock;

// Settings of every transfer of one engine; fixed at construction.
struct EngineSettings {
  // Without `proxy`: true takes a proxy from the environment, false uses none.
  bool proxy_from_environment = true;
  // Every exchange goes through this proxy; the environment is not read.
  std::optional<Proxy> proxy;
  // With `proxy`: tunnel every exchange with CONNECT, plain HTTP too.
  bool tunnel_through_proxy = false;
  // Sent with basic authentication to the origin of each transfer's first
  // address, never to another origin a followed redirect leads to.
  std::optional<BasicAuth> server_auth;
  long max_redirects = 0;              // > 0: libcurl follows up to this many
  bool tls12_minimum = false;
  std::string ca_file;                 // extra trust anchors replacing the system's (tests)
  long connect_timeout_ms = 0;         // TCP connect plus TLS handshake; 0: none
  long max_idle_connections = 100;     // size of the pool of idle connections
  long max_idle_seconds = 90;          // an idle connection older than this is closed
};

// Decides whether a socket may be opened to `addr`; on refusal fills
// `*reason`. Runs on the engine's loop thread for every new connection.
using SocketCheck = std::function<bool(const sockaddr* addr, socklen_t len, std::string* reason)>;

// One exchange.
struct Transfer {
  std::string url;              // as libcurl should request it
  std::vector<Header> headers;
  int64_t max_body_bytes = -1;  // stop (successfully) after this many decoded bytes
  // When the final response declares a longer body, it is not read.
  int64_t max_declared_length = -1;
  // When the response is a redirect (301/302/303/307/308 with Location) the
  // body is skipped: at most a small amount is read, then the transfer stops.
  bool skip_redirect_body = false;
  std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries
  bool bypass_proxy = false;            // reach this address directly, not through the proxy
  SocketCheck socket_check;             // nullptr: any socket
  Clock::time_point deadline = Clock::time_point::max();
};

enum class Outcome { kDone, kCancelled, kTimedOut, kFailed };

struct TransferResult {
  Outcome outcome = Outcome::kFailed;
  std::string error;            // kFailed: lower-case cause
  int status = 0;
  std::string effective_url;    // after libcurl's own redirects
  std::vector<Header> headers;  // of the last response
  int64_t content_length = -1;  // declared; -1 when none or decoded
  bool declared_too_large = false;  // body not read: declared length over the limit
  bool in_body = false;         // the final response's headers had all arrived
  bool proxy_failed = false;    // kFailed because of the proxy; `error` says how
  std::string body;
};

class Engine {
 public:
  explicit Engine(EngineSettings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs one transfer to its end. Thread-safe; many callers may wait at once.
  // The first transfer opens libcurl and starts the loop; when libcurl cannot
  // be opened every transfer fails with kFailed and the loader's message.
  TransferResult Run(const base::CancelToken& cancel, const Transfer& transfer) const;

  const EngineSettings& settings() const { return settings_; }

 private:
  struct Loop;
  // The loop, or null with `*error` set when libcurl could not be opened.
  Loop* StartedLoop(std::string* error) const;

  EngineSettings settings_;
  // Set once by the first transfer, under loop_started_; read-only after.
  mutable std::once_flag loop_started_;
  mutable std::unique_ptr<Loop> loop_;
  mutable std::string load_error_;
};

// The "Get \"URL\": cause" error of a failed exchange, with the kind that
// callers tell apart (cancelled, timed out); a proxy's failure is its own
// message, "proxy refused the tunnel: HTTP %d" or "proxy unreachable: %s",
// of kind kProxy.
base::Status ExchangeError(const std::string& url, const TransferResult& result);

// The cause of a failure while reading the body (a timeout or cancellation
// included), for callers that report body errors apart.
base::Status BodyError(const TransferResult& result);

// Statuses that a client follows when a Location header is present.
bool IsRedirectStatus(int status);

// The Location to follow when `result` is a finished redirect, else null.
const std::string* RedirectTarget(const TransferResult& result);

// `out` (with its body error, if any) completed by a finished exchange that
// is not followed further: the status, headers and body of `result`, read
// from `final_url`.
Response FinalResponse(TransferResult&& result, url::Url final_url, Response out);

}  // namespace quorvel::http::internal
