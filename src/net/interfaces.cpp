/*
 * Lists the machine's addresses and tells whether a given address is among them. Both jobs first
 * bring addresses into one comparable form, so zones and IPv4 mapping make no difference.
 */
#include "net/interfaces.h"

#include <algorithm>

#include "net/interfaces_os.h"

namespace quorvel::net {
namespace {

// The form in which addresses are compared: no zone, IPv4 for IPv4-mapped.
IPAddr Comparable(const IPAddr& ip) {
  IPAddr out = ip.Unmap();
  out.zone.clear();
  return out;
}

class SystemInterfacesImpl final : public Interfaces {
 public:
  base::Result<std::vector<IPAddr>> Addresses() const override {
    std::vector<IPAddr> raw;
    if (base::Status s = internal::ReadInterfaceAddresses(&raw); !s.ok()) {
      return base::Status::Wrap("list the machine's own addresses", s);
    }
    std::vector<IPAddr> out;
    for (const IPAddr& ip : raw) {
      if (!ip.is_v4() && !ip.is_v6()) continue;
      IPAddr c = Comparable(ip);
      // Keeps the system's order; fe80::1 on two interfaces differs only by zone and is listed
      // once.
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<const Interfaces> SystemInterfaces() {
  static const std::shared_ptr<const Interfaces> interfaces = std::make_shared<SystemInterfacesImpl>();
  return interfaces;
}

bool IsOwnAddress(const std::vector<IPAddr>& own, const IPAddr& ip) {
  IPAddr wanted = Comparable(ip);
  // The caller's list may still hold zones or mapped forms, so its entries are converted too.
  return std::any_of(own.begin(), own.end(), [&](const IPAddr& o) { return Comparable(o) == wanted; });
}

}  // namespace quorvel::net
