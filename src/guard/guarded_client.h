// The page reader's HTTP client: every new connection is resolved again and
// judged by the Guard and then made to exactly the judged address; redirects
// are followed here (at most 4, each judged like the first address); proxies
// from the environment are never used; TLS 1.2 at least, HTTP/2 over ALPN,
// gzip decoded within the caller's body limit; one time limit over the whole
// exchange.
//
// Through a configured proxy, every request (plain HTTP too) is tunnelled
// with CONNECT to the judged address written as an IP literal, so the proxy
// never resolves a name; the Host header, TLS server name and certificate
// check keep the page's own name. The proxy's own address is not judged: it
// is the user's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "guard/guard.h"
#include "http/client.h"
#include "http/proxy.h"
#include "net/endpoint.h"

namespace quorvel::guard {

// Settings that only tests change.
struct GuardedClientTestOptions {
  // Trust anchors (PEM file) used instead of the system's, for a test site
  // with its own certificate authority.
  std::string ca_file;
  // Connects to this endpoint in place of the judged one: lets loopback
  // tests drive the guard with public answers from an injected resolver.
  // Receives the judged endpoint; the guard's checks all still run.
  std::function<net::Endpoint(const net::Endpoint&)> connect_override;
};

// A guarded client over `guard`; `timeout` bounds every exchange (the name
// lookups of each connection and redirect, connection set-up, every redirect
// and the whole body), and so does a request's own deadline when it comes
// sooner; zero or negative: no limit.
// Connection set-up (TCP connect and TLS handshake together) is limited to
// 10 seconds. Errors read "Get \"URL\": cause", URL being the address whose
// request failed (a refused redirect's target).
// `proxy`: when set, every exchange goes through it. Its failures read
// "proxy refused the tunnel: HTTP %d" or "proxy unreachable: %s", without the
// "Get" prefix (error kind kProxy).
std::shared_ptr<const http::Client> NewGuardedClient(Guard guard, std::chrono::nanoseconds timeout,
                                                     std::optional<http::Proxy> proxy = std::nullopt,
                                                     GuardedClientTestOptions test_options = {});

}  // namespace quorvel::guard
