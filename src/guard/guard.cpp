#include "guard/guard.h"

#include <idn2.h>

#include <memory>
#include <optional>
#include <vector>

#include "net/public_host.h"

namespace quorvel::guard {
namespace {

using net::IPAddr;

base::Status Blocked(const IPAddr& ip) {
  return base::Status::Error("SSRF protection blocked address " + ip.ToString());
}

// A name that cannot be converted is looked up as written, so ValidateTarget reports the outcome
// of the lookup and not a conversion error.
std::string HostForResolution(const url::Url& u) {
  std::string host = u.Hostname();
  base::Result<std::string> ascii = AsciiHost(host);
  return ascii.ok() ? *ascii : host;
}

}  // namespace

bool ForbiddenAddress(const IPAddr& ip) { return !net::IsPublicHost(ip); }

base::Status Guard::JudgeAll(const std::vector<IPAddr>& addrs) const {
  if (addrs.empty()) return base::Status::Error("host resolved to no addresses");
  // The machine's addresses are read once per check, and only for an answer
  // that no class refuses: they change while the program runs.
  std::optional<std::vector<IPAddr>> own;
  for (const IPAddr& ip : addrs) {
    if (ForbiddenAddress(ip)) return Blocked(ip);
    if (!own) {
      base::Result<std::vector<IPAddr>> listed = interfaces_->Addresses();
      if (!listed.ok()) return listed.status();
      own = std::move(*listed);
    }
    if (net::IsOwnAddress(*own, ip)) return Blocked(ip);
    // Through a NAT64 translator, a 6to4 or Teredo relay, an address that
    // carries one of the machine's IPv4 addresses leads back to it.
    for (const IPAddr& inner : net::EmbeddedIPv4(ip)) {
      if (net::IsOwnAddress(*own, inner)) return Blocked(ip);
    }
  }
  return base::Status();
}

base::Status Guard::ValidateTarget(const base::CancelToken& cancel, const url::Url& target,
                                   base::Deadline deadline) const {
  if (target.scheme != "http" && target.scheme != "https") {
    return base::Status::Error("URL must use http or https");
  }
  if (target.Hostname().empty()) return base::Status::Error("URL must include a host");
  if (target.has_user) return base::Status::Error("URL must not contain credentials");
  base::Result<std::vector<IPAddr>> addrs = resolver_->LookupIPAddr(cancel, HostForResolution(target), deadline);
  if (!addrs.ok()) return base::Status::Wrap("resolve host", addrs.status());
  return JudgeAll(*addrs);
}

base::Status Guard::CheckRedirect(const base::CancelToken& cancel, const url::Url& next, size_t requests_made,
                                  base::Deadline deadline) const {
  if (requests_made >= 5) return base::Status::Error("too many redirects");
  base::Status s = ValidateTarget(cancel, next, deadline);
  if (!s.ok()) return base::Status::Wrap("redirect rejected", s);
  return base::Status();
}

base::Result<net::Endpoint> Guard::SafeDialContext(const base::CancelToken& cancel, const net::HostPort& address,
                                                   base::Deadline deadline) const {
  base::Result<std::vector<IPAddr>> addrs = resolver_->LookupIPAddr(cancel, address.host, deadline);
  if (!addrs.ok()) return base::Status::Wrap("resolve host before request", addrs.status());
  if (base::Status s = JudgeAll(*addrs); !s.ok()) return s;
  IPAddr first = addrs->front();
  first.zone.clear();  // only link-local addresses need one, and those are refused
  return net::Endpoint{std::move(first), address.port};
}

base::Result<std::string> AsciiHost(std::string_view host) {
  bool ascii = true;
  // Read as unsigned, since a signed char would make bytes from 0x80 up negative and pass them as
  // ASCII.
  for (unsigned char c : host) ascii = ascii && c < 0x80;
  if (ascii) return std::string(host);
  char* out = nullptr;
  // UTS #46 processing, non-transitional (ß and ς stay as they are), as
  // browsers resolve names.
  int rc = idn2_to_ascii_8z(std::string(host).c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || !out) {
    return base::Status::Error("invalid host name " + base::Quote(host) + ": " + idn2_strerror(rc));
  }
  // Copied first, because idn2_free releases the buffer that `out` points to.
  std::string result(out);
  idn2_free(out);
  return result;
}

}  // namespace quorvel::guard
