// Where connections go: a host and a port as asked for, an IP address and a
// port as a socket uses them, and the socket form of the latter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/ip_addr.h"
#include "net/socket.h"

namespace quorvel::net {

// A connection as asked for: a host name in ASCII form, or an IP literal
// without brackets, and a port.
struct HostPort {
  std::string host;
  uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

// An IP address and a port: where a socket connects or listens.
struct Endpoint {
  IPAddr ip;
  uint16_t port = 0;
  // "ip:port", or "[ip]:port" for IPv6; without zone.
  std::string ToString() const;
  bool operator==(const Endpoint&) const = default;
};

// A port written in decimal digits (leading zeros allowed), 0 to 65535;
// nullopt for anything else.
std::optional<uint16_t> ParsePort(std::string_view digits);

// The socket address of `endpoint`, without a scope: listen addresses and
// judged targets carry no zone. Returns its length; 0 when the address is
// invalid.
socklen_t ToSockaddr(const Endpoint& endpoint, sockaddr_storage* storage);

// The endpoint of an IPv4 or IPv6 socket address (an IPv6 scope becomes the
// zone); nullopt for another family or a length too short for it.
std::optional<Endpoint> FromSockaddr(const sockaddr* address, socklen_t length);

}  // namespace quorvel::net
