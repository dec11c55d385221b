// Name resolution for the page reader: the Resolver interface, with the
// system's resolver as its one production implementation.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "net/ip_addr.h"

namespace quorvel::guard {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // All addresses of `host` in the order the resolver gives them. An IP
  // literal resolves to itself without a query. Returns promptly with an
  // error when `cancel` fires.
  virtual base::Result<std::vector<net::IPAddr>> LookupIPAddr(const base::CancelToken& cancel,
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
