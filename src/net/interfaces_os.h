// The operating system's side of the interface list (interfaces_posix.cpp,
// interfaces_windows.cpp): the system call and nothing else. What the list
// means, and the words of its failure, are interfaces.cpp's.
#pragma once

#include <vector>

#include "base/status.h"
#include "net/ip_addr.h"

namespace quorvel::net::internal {

// Appends the IPv4 and IPv6 addresses of every interface to `out`, as the
// system gives them (zones, repeats and IPv4-mapped forms included). Error:
// the system's cause alone ("too many open files").
base::Status ReadInterfaceAddresses(std::vector<IPAddr>* out);

}  // namespace quorvel::net::internal
