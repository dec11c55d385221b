#include "net/ip_addr.h"

#include <cstdio>
#include <cstring>

namespace quorvel::net {
namespace {

// Dotted decimal: exactly four numbers of 0 to 255, no leading zeros, nothing
// else. Fills out[0..3].
bool ParseV4(std::string_view s, uint8_t* out) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i > start && value == 0) return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      if (value > 255) return false;
      ++i;
    }
    if (i == start) return false;
    out[parts++] = static_cast<uint8_t>(value);
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// IPv6 text: up to eight groups of one to four hex digits, at most one "::"
// standing for one or more zero groups, and optionally dotted decimal for the
// last four bytes. Fills out[0..15].
bool ParseV6(std::string_view s, uint8_t* out) {
  uint8_t bytes[16] = {};
  size_t filled = 0;
  std::optional<size_t> gap;  // where "::" stands
  size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  }
  while (i < s.size()) {
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && i - start < 5 && HexValue(s[i]) >= 0) {
      value = value << 4 | static_cast<unsigned>(HexValue(s[i]));
      ++i;
    }
    if (i < s.size() && s[i] == '.') {
      // Dotted decimal fills four bytes and must end the text.
      if (filled + 4 > 16 || !ParseV4(s.substr(start), bytes + filled)) return false;
      filled += 4;
      break;
    }
    if (i == start || i - start > 4 || filled + 2 > 16) return false;
    bytes[filled++] = static_cast<uint8_t>(value >> 8);
    bytes[filled++] = static_cast<uint8_t>(value & 0xff);
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (gap) return false;
      gap = filled;
      ++i;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  if (gap) {
    if (filled == 16) return false;  // "::" must stand for something
    size_t tail = filled - *gap;
    std::memmove(bytes + 16 - tail, bytes + *gap, tail);
    std::memset(bytes + *gap, 0, 16 - tail - *gap);
    filled = 16;
  }
  if (filled != 16) return false;
  std::memcpy(out, bytes, 16);
  return true;
}

}  // namespace

std::optional<IPAddr> IPAddr::Parse(std::string_view text) {
  std::string_view s = text;
  std::string zone;
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = std::string(s.substr(pct + 1));
    s = s.substr(0, pct);
    if (zone.empty()) return std::nullopt;
  }
  uint8_t b[16];
  if (zone.empty() && ParseV4(s, b)) return IPAddr{{b, b + 4}, {}};
  if (ParseV6(s, b)) return IPAddr{{b, b + 16}, zone};
  return std::nullopt;
}

bool IPAddr::IsV4Mapped() const {
  if (!is_v6()) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

IPAddr IPAddr::Unmap() const {
  if (!IsV4Mapped()) return *this;
  return IPAddr{{bytes.begin() + 12, bytes.end()}, {}};
}

bool IPAddr::IsLoopback() const {
  IPAddr ip = Unmap();
  if (ip.is_v4()) return ip.bytes[0] == 127;
  return ip == IPAddr{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}};
}

bool IPAddr::IsUnspecified() const {
  if (!is_v4() && !is_v6()) return false;
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string IPAddr::ToString() const {
  if (!is_v4() && !is_v6()) return "?";
  IPAddr ip = Unmap();
  if (ip.is_v4()) {
    return std::to_string(ip.bytes[0]) + "." + std::to_string(ip.bytes[1]) + "." +
           std::to_string(ip.bytes[2]) + "." + std::to_string(ip.bytes[3]);
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equals) is "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

}  // namespace quorvel::net
