// Name resolution for the page reader: the Resolver interface, with the
// system's resolver as its one production implementation.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/deadline.h"
#include "base/status.h"
#include "net/ip_addr.h"

namespace quorvel::guard {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // All addresses of `host` in the order the resolver gives them. An IP
  // literal resolves to itself without a query. Returns promptly with an
  // error when `cancel` fires ("lookup HOST: operation was canceled", kind
  // kCancelled) or `deadline` passes ("lookup HOST: i/o timeout", kind
  // kTimeout).
  virtual base::Result<std::vector<net::IPAddr>> LookupIPAddr(const base::CancelToken& cancel,
                                                              std::string_view host,
                                                              base::Deadline deadline) const = 0;
};

// A system lookup that has not answered in this time fails with
// "lookup HOST: i/o timeout", whatever time its deadline leaves.
inline constexpr std::chrono::seconds kLookupTimeout{15};

// Threads that wait for the system's lookups at once; further lookups wait
// for one (within their caller's time), so a resolver that never answers
// cannot make the process start threads without end.
inline constexpr size_t kMaxLookupThreads = 64;

// The operating system's resolver (getaddrinfo, both address families). The
// lookup runs on a helper thread so that a cancelled caller stops waiting at
// once, and a caller waits until its deadline, at most kLookupTimeout; the
// helper finishes on its own and a late answer is dropped.
std::shared_ptr<const Resolver> SystemResolver();

}  // namespace quorvel::guard
