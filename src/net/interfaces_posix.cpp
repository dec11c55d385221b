/*
 * Walks the getifaddrs list and appends the addresses that FromSockaddr accepts.
 */
#include <ifaddrs.h>

#include <cerrno>

#include "net/endpoint.h"
#include "net/interfaces_os.h"

namespace quorvel::net::internal {

base::Status ReadInterfaceAddresses(std::vector<IPAddr>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return base::Status::Error(base::ErrnoCause(errno));
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // An entry may carry no address at all.
    if (!a->ifa_addr) continue;
    // The list gives no lengths, so the family decides; FromSockaddr drops families other than
    // IPv4 and IPv6.
    socklen_t length = a->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (std::optional<Endpoint> e = FromSockaddr(a->ifa_addr, length)) out->push_back(std::move(e->ip));
  }
  freeifaddrs(list);
  return {};
}

}  // namespace quorvel::net::internal
