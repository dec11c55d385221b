/*
 * Converts endpoints to text and to and from socket addresses, and reads port numbers. ToSockaddr
 * and FromSockaddr mirror each other for address bytes and port, but not for the zone:
 * FromSockaddr makes one from a scope id, while ToSockaddr leaves the scope at zero.
 */
#include "net/endpoint.h"

#include <cstring>

namespace quorvel::net {
namespace {

// Ports travel in network byte order; written byte by byte, so no system
// call is needed.
uint16_t NetworkOrder(uint16_t port) {
  // Port 443 is 0x01BB and gives the bytes 0x01, 0xBB whatever the host's own byte order.
  uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xff)};
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

uint16_t HostOrder(uint16_t network) {
  uint8_t bytes[2];
  std::memcpy(bytes, &network, sizeof bytes);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

std::string Endpoint::ToString() const {
  std::string text = ip.ToString();
  // The colon decides, not the address family: an IPv4-mapped address printed in dotted form gets
  // no brackets.
  if (text.find(':') != std::string::npos) return "[" + text + "]:" + std::to_string(port);
  return text + ":" + std::to_string(port);
}

std::optional<uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit keeps the sum at 655359 or less, so it cannot wrap: "4294967377" is
    // refused at 429496.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

socklen_t ToSockaddr(const Endpoint& endpoint, sockaddr_storage* storage) {
  // Clears the scope id and the other fields not set below, even when the address turns out
  // invalid.
  std::memset(storage, 0, sizeof(*storage));
  if (endpoint.ip.is_v4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(storage);
    v4->sin_family = AF_INET;
    v4->sin_port = NetworkOrder(endpoint.port);
    std::memcpy(&v4->sin_addr, endpoint.ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  if (endpoint.ip.is_v6()) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = NetworkOrder(endpoint.port);
    std::memcpy(&v6->sin6_addr, endpoint.ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

std::optional<Endpoint> FromSockaddr(const sockaddr* address, socklen_t length) {
  // The length is checked before the cast, so no field is read beyond what the caller supplied.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
    return Endpoint{IPAddr{{b, b + 4}, {}}, HostOrder(v4->sin_port)};
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* b = reinterpret_cast<const uint8_t*>(&v6->sin6_addr);
    Endpoint out{IPAddr{{b, b + 16}, {}}, HostOrder(v6->sin6_port)};
    // The zone is the scope's number in decimal, not an interface name; scope 0 means none.
    if (v6->sin6_scope_id != 0) out.ip.zone = std::to_string(v6->sin6_scope_id);
    return out;
  }
  return std::nullopt;
}

}  // namespace quorvel::net
