// Name resolution for the page reader: IP address values and the Resolver
// interface, with the system's resolver as its one production implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"

namespace quorvel::guard {

// One IP address as a resolver returns it: its byte form (4 bytes for IPv4,
// 16 for IPv6; any other length is an invalid address) and an IPv6 zone.
struct IPAddr {
  std::vector<uint8_t> bytes;
  std::string zone;

  // Parses dotted IPv4 or IPv6 text (an IPv6 zone after '%' is kept).
  static std::optional<IPAddr> Parse(std::string_view text);
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return IPAddr{{a, b, c, d}, {}}; }

  bool is_v4() const { return bytes.size() == 4; }
  bool is_v6() const { return bytes.size() == 16; }
  // True for ::ffff:a.b.c.d.
  bool IsV4Mapped() const;
  // The IPv4 address of an IPv4-mapped address; the address itself otherwise.
  IPAddr Unmap() const;
  // The usual text: dotted decimal for IPv4 and IPv4-mapped addresses,
  // compressed colon form (RFC 5952) for IPv6; no zone. "?" when invalid.
  std::string ToString() const;
  bool operator==(const IPAddr&) const = default;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // All addresses of `host` in the order the resolver gives them. An IP
  // literal resolves to itself without a query. Returns promptly with an
  // error when `cancel` fires.
  virtual base::Result<std::vector<IPAddr>> LookupIPAddr(const base::CancelToken& cancel,
                                                         std::string_view host) const = 0;
};

// A system lookup that has not answered in this time fails with
// "lookup HOST: i/o timeout".
inline constexpr std::chrono::seconds kLookupTimeout{15};

// The operating system's resolver (getaddrinfo, both address families). The
// lookup runs on a helper thread so that a cancelled caller stops waiting at
// once, and a caller waits at most kLookupTimeout; the helper finishes on its
// own and a late answer is dropped.
std::shared_ptr<const Resolver> SystemResolver();

}  // namespace quorvel::guard
