#include "guard/guard.h"

#include <idn2.h>

#include <memory>

namespace quorvel::guard {
namespace {

using net::IPAddr;

bool InV4(const IPAddr& ip, uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix) {
  uint32_t addr = static_cast<uint32_t>(ip.bytes[0]) << 24 | ip.bytes[1] << 16 | ip.bytes[2] << 8 | ip.bytes[3];
  uint32_t net = static_cast<uint32_t>(a) << 24 | b << 16 | c << 8 | d;
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (addr & mask) == (net & mask);
}

bool ForbiddenV4(const IPAddr& ip) {
  return InV4(ip, 127, 0, 0, 0, 8) ||                       // loopback
         InV4(ip, 10, 0, 0, 0, 8) || InV4(ip, 172, 16, 0, 0, 12) ||
         InV4(ip, 192, 168, 0, 0, 16) ||                    // private
         InV4(ip, 169, 254, 0, 0, 16) ||                    // link-local
         InV4(ip, 224, 0, 0, 0, 4) ||                       // multicast (incl. 224.0.0.0/24)
         InV4(ip, 0, 0, 0, 0, 8) ||                         // "this network", 0.0.0.0 included
         InV4(ip, 100, 64, 0, 0, 10) ||                     // shared address space (CGN)
         InV4(ip, 255, 255, 255, 255, 32);                  // limited broadcast
}

bool HasPrefix(const IPAddr& ip, std::initializer_list<uint8_t> prefix) {
  size_t i = 0;
  for (uint8_t b : prefix) {
    if (ip.bytes[i++] != b) return false;
  }
  return true;
}

IPAddr V4At(const IPAddr& ip, size_t offset) {
  return IPAddr::V4(ip.bytes[offset], ip.bytes[offset + 1], ip.bytes[offset + 2], ip.bytes[offset + 3]);
}

bool ForbiddenV6(const IPAddr& ip) {
  const auto& b = ip.bytes;
  bool all_zero_96 = true;
  for (int i = 0; i < 12; ++i) all_zero_96 = all_zero_96 && b[i] == 0;
  if (all_zero_96) return ForbiddenV4(V4At(ip, 12));  // ::, ::1 and IPv4-compatible forms
  if ((b[0] & 0xfe) == 0xfc) return true;              // unique local fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local fe80::/10
  if (b[0] == 0xff) return true;                       // multicast, every scope
  // Addresses that carry an IPv4 address a gateway may translate to.
  if (HasPrefix(ip, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) return ForbiddenV4(V4At(ip, 12));
  if (HasPrefix(ip, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01})) return true;  // local-use NAT64
  if (HasPrefix(ip, {0x20, 0x02})) return ForbiddenV4(V4At(ip, 2));       // 6to4
  return false;
}

base::Status Blocked(const IPAddr& ip) {
  return base::Status::Error("SSRF protection blocked address " + ip.ToString());
}

// Judges every answer in order; the first refused one ends the check.
base::Status JudgeAll(const std::vector<IPAddr>& addrs) {
  if (addrs.empty()) return base::Status::Error("host resolved to no addresses");
  for (const IPAddr& ip : addrs) {
    if (ForbiddenAddress(ip)) return Blocked(ip);
  }
  return base::Status();
}

std::string HostForResolution(const url::Url& u) {
  std::string host = u.Hostname();
  base::Result<std::string> ascii = AsciiHost(host);
  return ascii.ok() ? *ascii : host;
}

}  // namespace

bool ForbiddenAddress(const IPAddr& ip) {
  if (!ip.is_v4() && !ip.is_v6()) return true;
  IPAddr v = ip.Unmap();
  return v.is_v4() ? ForbiddenV4(v) : ForbiddenV6(v);
}

base::Status Guard::ValidateTarget(const base::CancelToken& cancel, const url::Url& target) const {
  if (target.scheme != "http" && target.scheme != "https") {
    return base::Status::Error("URL must use http or https");
  }
  if (target.Hostname().empty()) return base::Status::Error("URL must include a host");
  if (target.has_user) return base::Status::Error("URL must not contain credentials");
  base::Result<std::vector<IPAddr>> addrs = resolver_->LookupIPAddr(cancel, HostForResolution(target));
  if (!addrs.ok()) return base::Status::Wrap("resolve host", addrs.status());
  return JudgeAll(*addrs);
}

base::Status Guard::CheckRedirect(const base::CancelToken& cancel, const url::Url& next,
                                  size_t requests_made) const {
  if (requests_made >= 5) return base::Status::Error("too many redirects");
  base::Status s = ValidateTarget(cancel, next);
  if (!s.ok()) return base::Status::Wrap("redirect rejected", s);
  return base::Status();
}

base::Result<net::Endpoint> Guard::SafeDialContext(const base::CancelToken& cancel,
                                                   const net::HostPort& address) const {
  base::Result<std::vector<IPAddr>> addrs = resolver_->LookupIPAddr(cancel, address.host);
  if (!addrs.ok()) return base::Status::Wrap("resolve host before request", addrs.status());
  if (base::Status s = JudgeAll(*addrs); !s.ok()) return s;
  IPAddr first = addrs->front();
  first.zone.clear();  // only link-local addresses need one, and those are refused
  return net::Endpoint{std::move(first), address.port};
}

base::Result<std::string> AsciiHost(std::string_view host) {
  bool ascii = true;
  for (unsigned char c : host) ascii = ascii && c < 0x80;
  if (ascii) return std::string(host);
  char* out = nullptr;
  // UTS #46 processing, non-transitional (ß and ς stay as they are), as
  // browsers resolve names.
  int rc = idn2_to_ascii_8z(std::string(host).c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || !out) {
    return base::Status::Error("invalid host name " + base::Quote(host) + ": " + idn2_strerror(rc));
  }
  std::string result(out);
  idn2_free(out);
  return result;
}

}  // namespace quorvel::guard
