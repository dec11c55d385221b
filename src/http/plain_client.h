// The HTTP client for the search engine: a whole-request time limit and
// otherwise the usual defaults. It is not guarded against private addresses
// (the SearXNG instance normally runs on the same machine).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "http/client.h"
#include "http/proxy.h"

namespace quorvel::http {

struct PlainClientOptions {
  // Every exchange goes through this proxy (plain HTTP forwarded, HTTPS
  // tunnelled), except to a loopback address: a proxy would reach its own
  // machine there, not this one. The proxy environment variables are then
  // not read.
  std::optional<Proxy> proxy;
  // Basic authentication for the origin of each request's address (the only
  // origin a redirect may lead to).
  std::optional<BasicAuth> auth;
};

// A client whose exchanges (connection, up to 10 followed redirects and the
// whole body) end after `timeout`; a zero or negative timeout sets no limit.
// A redirect is followed only within the scheme, host and port of the
// request's address; one elsewhere fails with "Get \"TARGET\": redirect
// rejected: only redirects within SCHEME://HOST:PORT are followed", and the
// eleventh with "Get \"URL\": maximum (10) redirects followed".
// Without a configured proxy, proxies come from the environment (http_proxy,
// https_proxy, no_proxy; the upper-case HTTP_PROXY is ignored). gzip is asked
// for and decoded, no cookies are kept, and idle connections are reused.
// The proxy's failures read "proxy refused the tunnel: HTTP %d", "proxy
// refused the request: HTTP 407" or "proxy unreachable: %s", without the
// "Get" prefix (error kind kProxy). Safe for concurrent use.
std::shared_ptr<const Client> NewPlainClient(std::chrono::nanoseconds timeout,
                                             PlainClientOptions options = {});

}  // namespace quorvel::http
