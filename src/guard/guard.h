// The checks that keep the page reader on public addresses: which IP
// addresses are refused, the check of an address before a request, of every
// redirect, and of every new connection (resolved again when it is opened,
// so the check and the connection use one and the same answer). Besides the
// refused classes, every address of the machine's own interfaces is refused
// like loopback, by the list of the moment, and so is an IPv6 address that
// carries one of its IPv4 addresses (NAT64, 6to4, Teredo, ...).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/deadline.h"
#include "base/status.h"
#include "guard/resolver.h"
#include "net/endpoint.h"
#include "net/interfaces.h"
#include "net/ip_addr.h"
#include "url/url.h"

namespace quorvel::guard {

// True when `ip` belongs to a refused class: invalid (neither 4 nor 16
// bytes), loopback, private, link-local unicast or multicast, multicast,
// unspecified, and every other block that cannot hold a public host
// (net::IsPublicHost: IANA's special-purpose blocks that are not globally
// reachable, reserved space). IPv4-mapped addresses are judged as IPv4, and
// the other IPv6 forms that carry an IPv4 address by that address.
bool ForbiddenAddress(const net::IPAddr& ip);

// The guard, bound to one resolver and one list of the machine's own
// addresses (read again by every check that needs it). Immutable; safe for
// concurrent use.
class Guard {
 public:
  explicit Guard(std::shared_ptr<const Resolver> resolver,
                 std::shared_ptr<const net::Interfaces> interfaces = net::SystemInterfaces())
      : resolver_(std::move(resolver)), interfaces_(std::move(interfaces)) {}

  const Resolver& resolver() const { return *resolver_; }

  // Before a request: scheme http or https ("URL must use http or https"), a
  // host ("URL must include a host"), no user information ("URL must not
  // contain credentials"), and every resolved address allowed ("resolve
  // host: CAUSE", "host resolved to no addresses", "SSRF protection blocked
  // address <ip>" for a refused class or an address of this machine; "list
  // the machine's own addresses: CAUSE" when the system cannot say). CAUSE:
  // the resolver's or the system's error, kept by Status::Wrap. The lookup
  // ends at `deadline` ("lookup HOST: i/o timeout", kind kTimeout) or when
  // `cancel` fires.
  base::Status ValidateTarget(const base::CancelToken& cancel, const url::Url& target,
                              base::Deadline deadline = base::kNoDeadline) const;

  // Before following a redirect to `next` when `requests_made` requests were
  // already sent (the first redirect sees 1): "too many redirects" from 5 on,
  // else ValidateTarget's error wrapped as "redirect rejected: CAUSE".
  base::Status CheckRedirect(const base::CancelToken& cancel, const url::Url& next, size_t requests_made,
                             base::Deadline deadline = base::kNoDeadline) const;

  // Before a new connection to `address`: resolves the host again, refuses
  // when any answer is refused, and returns the first answer with the port
  // as the one endpoint to connect to. Errors: "resolve host before request:
  // CAUSE" (the resolver's error, kept by Status::Wrap), "host resolved to
  // no addresses", "SSRF protection blocked address <ip>", "list the
  // machine's own addresses: CAUSE".
  base::Result<net::Endpoint> SafeDialContext(const base::CancelToken& cancel, const net::HostPort& address,
                                              base::Deadline deadline = base::kNoDeadline) const;

 private:
  // Judges every answer in order; the first refused one ends the check.
  base::Status JudgeAll(const std::vector<net::IPAddr>& addrs) const;

  std::shared_ptr<const Resolver> resolver_;
  std::shared_ptr<const net::Interfaces> interfaces_;
};

// The ASCII (punycode) form of a host name for resolution and for the
// request line; ASCII names come back unchanged. Fails on a name that cannot
// be converted: "invalid host name QUOTED: <reason>", the name written by
// base::Quote.
base::Result<std::string> AsciiHost(std::string_view host);

}  // namespace quorvel::guard
