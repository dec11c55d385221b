// The forward proxy that every outgoing exchange goes through when the user
// names one (-proxy-url), and the basic-authentication credentials of the
// SearXNG instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvel::http {

// A proxy as the clients use it. The credentials are kept apart from the
// address, so that no message built from the address can show them.
struct Proxy {
  std::string scheme;    // "http" or "https": how the proxy itself is reached
  std::string address;   // "scheme://host:port", the port always written
  std::string username;  // decoded; empty: no proxy authentication
  std::string password;  // decoded
};

// Reads a proxy URL: http or https, a host, an optional port (80 or 443 by
// scheme when absent), optional user information, and nothing else (a lone
// "/" path is allowed). Errors never quote the user information:
// "invalid proxy URL[: cause]", "proxy URL must use http or https", "proxy
// URL must include a host", "proxy URL must not contain a path, query, or
// fragment".
base::Result<Proxy> ParseProxy(std::string_view text);

// HTTP basic-authentication credentials for one origin.
struct BasicAuth {
  std::string username;
  std::string password;
};

}  // namespace quorvel::http
