// The operating system's side of the system resolver (resolver_posix.cpp,
// resolver_windows.cpp) and what both sides share.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "guard/resolver.h"
#include "http/socket.h"

namespace quorvel::guard::internal {

// Every address of `host` from the system's resolver, both families, in the
// order it gives them. Blocks until the resolver answers. Error: the cause
// alone, as a lookup reports it after "lookup HOST: " ("no such host").
base::Result<std::vector<IPAddr>> SystemLookup(const std::string& host);

// The IPv4 and IPv6 addresses of a getaddrinfo answer, each once, in order;
// an IPv6 scope becomes the zone.
std::vector<IPAddr> AddressesOf(const addrinfo* list);

}  // namespace quorvel::guard::internal
