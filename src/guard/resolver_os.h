// The operating system's side of the system resolver (resolver_posix.cpp,
// resolver_windows.cpp): what getaddrinfo needs before the first lookup,
// and the words for its failures. The lookup itself is resolver.cpp's.
#pragma once

#include <string>

#include "base/status.h"
#include "net/socket.h"

namespace quorvel::guard::internal {

// Readies the system's sockets for lookups, once; an error ends the lookup
// with its message as the cause.
base::Status PrepareLookups();

// The cause of getaddrinfo's failure `code` (other than an unknown name),
// as a lookup reports it after "lookup HOST: ", the same on every system.
std::string LookupCause(int code);

}  // namespace quorvel::guard::internal
