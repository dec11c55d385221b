// The HTTP client for the search engine: a whole-request time limit and
// otherwise the usual defaults. It is not guarded against private addresses
// (the SearXNG instance normally runs on the same machine).
#pragma once

#include <chrono>
#include <memory>

#include "http/client.h"

namespace quorvel::http {

// A client whose exchanges (connection, up to 10 followed redirects and the
// whole body) end after `timeout`; a zero or negative timeout sets no limit.
// Proxies come from the environment (http_proxy, https_proxy, no_proxy; the
// upper-case HTTP_PROXY is ignored), gzip is asked for and decoded, no
// cookies are kept, and idle connections are reused. Safe for concurrent use.
std::shared_ptr<const Client> NewPlainClient(std::chrono::nanoseconds timeout);

}  // namespace quorvel::http
