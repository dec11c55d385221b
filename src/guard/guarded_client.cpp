#include "guard/guarded_client.h"

#include <cctype>

#include "http/curl_engine.h"
#include "net/endpoint.h"
#include "unicode/unicode.h"

namespace quorvel::guard {
namespace {

using http::internal::Clock;
using http::internal::Outcome;
using http::internal::Transfer;
using http::internal::TransferResult;

// TCP connect and TLS handshake of one new connection together.
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kMaxIdleConnections = 100;
constexpr long kMaxIdleSeconds = 90;

uint16_t DefaultPort(const url::Url& u) { return u.scheme == "https" ? 443 : 80; }

// The address as libcurl requests it: the host in ASCII form, no fragment.
std::string TransferUrl(url::Url u, std::string ascii_host) {
  // Drops a zone, then puts the brackets back that Hostname left off: fe80::1%eth0 becomes
  // [fe80::1]. The zone has to go first, so that it does not end up inside the brackets.
  if (size_t pct = ascii_host.find('%'); pct != std::string::npos) ascii_host.resize(pct);
  if (ascii_host.find(':') != std::string::npos) ascii_host = "[" + ascii_host + "]";
  std::string port = u.Port();
  u.host = port.empty() ? ascii_host : ascii_host + ":" + port;
  u.fragment.clear();
  u.raw_fragment.clear();
  return u.String();
}

class GuardedClient final : public http::Client {
 public:
  GuardedClient(Guard guard, std::chrono::nanoseconds timeout, std::optional<http::Proxy> proxy,
                GuardedClientTestOptions options)
      : guard_(std::move(guard)),
        timeout_(timeout),
        options_(std::move(options)),
        engine_(Settings(options_, std::move(proxy))) {}

  base::Result<http::Response> Get(const base::CancelToken& cancel,
                                   const http::Request& request) const override {
    // One limit over every step: the name lookups of each connection and
    // redirect as well as the transfers.
    const base::Deadline deadline = std::min(request.deadline, base::DeadlineAfter(timeout_));
    url::Url current = request.url;
    std::string current_text = current.String();
    std::vector<http::Header> headers = request.headers;
    size_t requests_made = 0;
    for (;;) {
      if (requests_made > 0) {
        base::Status s = guard_.CheckRedirect(cancel, current, requests_made, deadline);
        if (!s.ok()) return base::Status::Wrap("Get " + base::Quote(current_text), s);
      }
      ++requests_made;
      base::Result<TransferResult> sent = Send(cancel, current, headers, request, deadline);
      if (!sent.ok()) return base::Status::Wrap("Get " + base::Quote(current_text), sent.status());
      TransferResult& r = *sent;

      http::Response out;
      if (r.outcome != Outcome::kDone) {
        if (!request.report_body_errors || !r.in_body) {
          return http::internal::ExchangeError(current_text, r);
        }
        out.body_error = http::internal::BodyError(r);
      }
      const std::string* location = http::internal::RedirectTarget(r);
      if (location == nullptr) {
        return http::internal::FinalResponse(std::move(r), std::move(current), std::move(out));
      }

      base::Result<url::Url> ref = url::Parse(*location);
      if (!ref.ok()) {
        return base::Status::Error("Get " + base::Quote(current_text) +
                                   ": failed to parse Location header " + base::Quote(*location) +
                                   ": " + ref.status().message());
      }
      url::Url next = url::ResolveReference(current, *ref);
      headers = RedirectHeaders(request.headers, current, next);
      current = std::move(next);
      current_text = current.String();
    }
  }

 private:
  static http::internal::EngineSettings Settings(const GuardedClientTestOptions& options,
                                                 std::optional<http::Proxy> proxy) {
    http::internal::EngineSettings s;
    // Only the proxy passed in counts, because Send looks at that setting to decide whether the
    // socket check applies.
    s.proxy_from_environment = false;
    s.proxy = std::move(proxy);
    s.tunnel_through_proxy = true;
    s.max_redirects = 0;  // followed here, each one judged
    s.tls12_minimum = true;
    s.ca_file = options.ca_file;
    s.connect_timeout_ms = kConnectTimeoutMs;
    s.max_idle_connections = kMaxIdleConnections;
    s.max_idle_seconds = kMaxIdleSeconds;
    return s;
  }

  // The caller's headers plus a Referer naming the previous address, left
  // out when going from https to http.
  static std::vector<http::Header> RedirectHeaders(const std::vector<http::Header>& original,
                                                   const url::Url& previous, const url::Url& next) {
    std::vector<http::Header> headers;
    for (const http::Header& h : original) {
      // The caller's own Referer is dropped on every redirect, even when no new one is added.
      if (!unicode::EqualFoldAscii(h.name, "Referer")) headers.push_back(h);
    }
    if (!(previous.scheme == "https" && next.scheme == "http")) {
      url::Url ref = previous;
      // User information must not reach the next server through the Referer.
      ref.has_user = false;
      ref.username.clear();
      ref.password.clear();
      ref.has_password = false;
      headers.push_back(http::Header{"Referer", ref.String()});
    }
    return headers;
  }

  // One request: resolve and judge the host for a possible new connection,
  // pin the connection to the judged endpoint, and run the transfer.
  base::Result<TransferResult> Send(const base::CancelToken& cancel, const url::Url& u,
                                    const std::vector<http::Header>& headers,
                                    const http::Request& request, Clock::time_point deadline) const {
    base::Result<std::string> ascii = AsciiHost(u.Hostname());
    if (!ascii.ok()) return ascii.status();
    // A port past 65535 names no socket. libcurl refuses such an address
    // itself, before it connects anywhere, and its message is the one the
    // caller gets; the host is still judged first, and port 0 is what the
    // pinned connection would be told, which no socket check lets through.
    std::optional<uint16_t> port = u.Port().empty() ? DefaultPort(u) : net::ParsePort(u.Port());
    base::Result<net::Endpoint> judged =
        guard_.SafeDialContext(cancel, net::HostPort{*ascii, port.value_or(0)}, deadline);
    if (!judged.ok()) return judged.status();
    net::Endpoint connect = options_.connect_override ? options_.connect_override(*judged) : *judged;
    bool judge_socket = !options_.connect_override;
    bool proxied = engine_.settings().proxy.has_value();

    Transfer t;
    t.url = TransferUrl(u, *ascii);
    t.headers = headers;
    t.max_body_bytes = request.max_body_bytes;
    t.max_declared_length = request.max_declared_length;
    t.skip_redirect_body = true;
    t.deadline = deadline;
    // Matches any host and port of this one request: the connection goes to
    // the judged endpoint, never to one that libcurl resolved itself. Through
    // a proxy, this is the endpoint that CONNECT names.
    t.connect_to = {"::" + connect.ToString()};
    if (proxied) return engine_.Run(cancel, t);  // the only socket is the proxy's
    // Last line of defence: a socket opens only towards that very endpoint.
    t.socket_check = [connect, judge_socket](const sockaddr* sa, socklen_t len, std::string* reason) {
      std::optional<net::Endpoint> got = net::FromSockaddr(sa, len);
      if (!got) {
        *reason = "refused a connection of an unknown address family";
        return false;
      }
      if ((judge_socket && ForbiddenAddress(got->ip)) || got->ip.Unmap().bytes != connect.ip.Unmap().bytes ||
          got->port != connect.port) {
        *reason = "SSRF protection blocked address " + got->ip.ToString();
        return false;
      }
      return true;
    };
    return engine_.Run(cancel, t);
  }

  Guard guard_;
  std::chrono::nanoseconds timeout_;
  // Must stay declared before `engine_`, whose settings are built from it in the constructor.
  GuardedClientTestOptions options_;
  http::internal::Engine engine_;
};

}  // namespace

// The engine belongs to the returned client, so callers who want to reuse idle connections should
// share one client instead of building one per request.
std::shared_ptr<const http::Client> NewGuardedClient(Guard guard, std::chrono::nanoseconds timeout,
                                                     std::optional<http::Proxy> proxy,
                                                     GuardedClientTestOptions test_options) {
  return std::make_shared<GuardedClient>(std::move(guard), timeout, std::move(proxy),
                                         std::move(test_options));
}

}  // namespace quorvel::guard
