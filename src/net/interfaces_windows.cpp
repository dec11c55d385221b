// winsock2.h must come before iphlpapi.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "net/endpoint.h"
#include "net/interfaces_os.h"

namespace quorvel::net::internal {
namespace {

// A first buffer that holds the list of most machines, as the system's
// documentation advises; it grows to what the system asks for.
constexpr ULONG kFirstBufferBytes = 15 * 1024;
// The list may grow between two calls; a few rounds always catch up.
constexpr int kMaxRounds = 4;

void Append(const SOCKET_ADDRESS& address, std::vector<IPAddr>* out) {
  if (!address.lpSockaddr) return;
  if (std::optional<Endpoint> e = FromSockaddr(address.lpSockaddr, address.iSockaddrLength)) {
    out->push_back(std::move(e->ip));
  }
}

}  // namespace

base::Status ReadInterfaceAddresses(std::vector<IPAddr>* out) {
  ULONG flags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = kFirstBufferBytes;
  std::vector<unsigned char> buffer;
  ULONG code = ERROR_BUFFER_OVERFLOW;
  for (int round = 0; round < kMaxRounds && code == ERROR_BUFFER_OVERFLOW; ++round) {
    buffer.assign(size, 0);
    code = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (code == ERROR_NO_DATA) return {};
  if (code != NO_ERROR) return base::Status::Error("GetAdaptersAddresses failed (error " + std::to_string(code) + ")");
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    for (auto* u = adapter->FirstUnicastAddress; u; u = u->Next) Append(u->Address, out);
    for (auto* a = adapter->FirstAnycastAddress; a; a = a->Next) Append(a->Address, out);
  }
  return {};
}

}  // namespace quorvel::net::internal
