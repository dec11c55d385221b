// Which IP addresses can belong to a host on the public internet: the blocks
// of IANA's IPv4 and IPv6 special-purpose address registries that are not
// globally reachable, multicast, the reserved and unallocated space, and the
// addresses that carry an IPv4 address inside IPv6.
#pragma once

#include <vector>

#include "net/ip_addr.h"

namespace quorvel::net {

// True when `ip` may be a public host. False for an invalid address (neither
// 4 nor 16 bytes) and for every address of a non-public block (the table in
// public_host.cpp, with its sources). An IPv6 address that embeds an IPv4
// address (IPv4-mapped, IPv4-compatible, IPv4-translated, NAT64 64:ff9b::/96,
// 6to4 and Teredo) is judged by the IPv4 address it carries, Teredo by both
// of its own. The documentation blocks 192.0.2.0/24, 198.51.100.0/24,
// 203.0.113.0/24 and 2001:db8::/32 count as public: the project's test
// network lives there.
bool IsPublicHost(const IPAddr& ip);

// The IPv4 addresses that an IPv6 `ip` carries, as IsPublicHost reads them:
// one for the IPv4-mapped, IPv4-compatible, IPv4-translated, NAT64 and 6to4
// forms, two for Teredo (its server, then its client); none for an IPv4
// address or any other IPv6 address. A connection to `ip` may end at them
// (through a translator or a relay), so they are judged too.
std::vector<IPAddr> EmbeddedIPv4(const IPAddr& ip);

}  // namespace quorvel::net
