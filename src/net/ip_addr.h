// IP addresses as values: parsed from their text once, judged and printed
// from their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::net {

// One IP address: its byte form (4 bytes for IPv4, 16 for IPv6; any other
// length is an invalid address) and an IPv6 zone.
struct IPAddr {
  std::vector<uint8_t> bytes;
  std::string zone;

  // Parses dotted IPv4 or IPv6 text (an IPv6 zone after '%' is kept). Only
  // the strict forms: no leading zeros, no shortened or numeric IPv4 forms.
  static std::optional<IPAddr> Parse(std::string_view text);
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return IPAddr{{a, b, c, d}, {}}; }

  bool is_v4() const { return bytes.size() == 4; }
  bool is_v6() const { return bytes.size() == 16; }
  // True for ::ffff:a.b.c.d.
  bool IsV4Mapped() const;
  // The IPv4 address of an IPv4-mapped address; the address itself otherwise.
  IPAddr Unmap() const;
  // 127.0.0.0/8 and ::1; an IPv4-mapped address is judged as IPv4.
  bool IsLoopback() const;
  // 0.0.0.0 and ::, the addresses that stand for every address of the host.
  bool IsUnspecified() const;
  // The usual text: dotted decimal for IPv4 and IPv4-mapped addresses,
  // compressed colon form (RFC 5952) for IPv6; no zone. "?" when invalid.
  std::string ToString() const;
  bool operator==(const IPAddr&) const = default;
};

}  // namespace quorvel::net
