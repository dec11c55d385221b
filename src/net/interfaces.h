// The addresses of this machine's own network interfaces, as the system
// lists them at the moment of asking: the Interfaces seam, with the system's
// list as its one production implementation and a fake in testing/.
#pragma once

#include <memory>
#include <vector>

#include "base/status.h"
#include "net/ip_addr.h"

namespace quorvel::net {

class Interfaces {
 public:
  virtual ~Interfaces() = default;
  // Every address assigned to any interface of the machine now (up or down,
  // loopback included), each once, without zone; asked again on every call,
  // since interfaces and their addresses come and go. Error: "list the
  // machine's own addresses: CAUSE", the system's cause.
  virtual base::Result<std::vector<IPAddr>> Addresses() const = 0;
};

// The operating system's list (getifaddrs; GetAdaptersAddresses on Windows).
std::shared_ptr<const Interfaces> SystemInterfaces();

// True when `ip` is one of `own`: equal bytes, the zone ignored and an
// IPv4-mapped address taken as its IPv4 address on either side.
bool IsOwnAddress(const std::vector<IPAddr>& own, const IPAddr& ip);

}  // namespace quorvel::net
