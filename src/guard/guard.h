// The checks that keep the page reader on public addresses: which IP
// addresses are refused, the check of an address before a request, of every
// redirect, and of every new connection (resolved again when it is opened,
// so the check and the connection use one and the same answer).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"
#include "guard/resolver.h"
#include "net/endpoint.h"
#include "net/ip_addr.h"
#include "url/url.h"

namespace quorvel::guard {

// True when `ip` belongs to a refused class: invalid (neither 4 nor 16
// bytes), loopback, private, link-local unicast or multicast, multicast,
// unspecified. IPv4-mapped addresses are judged as IPv4. Beyond those classes
// this also refuses 0.0.0.0/8, 100.64.0.0/10 (shared address space) and
// 255.255.255.255, and judges the IPv4 address inside NAT64 (64:ff9b::/96,
// and all of 64:ff9b:1::/48), 6to4 (2002::/16) and IPv4-compatible (::/96)
// addresses as IPv4.
bool ForbiddenAddress(const net::IPAddr& ip);

// The guard, bound to one resolver. Immutable; safe for concurrent use.
class Guard {
 public:
  explicit Guard(std::shared_ptr<const Resolver> resolver) : resolver_(std::move(resolver)) {}

  const Resolver& resolver() const { return *resolver_; }

  // Before a request: scheme http or https ("URL must use http or https"), a
  // host ("URL must include a host"), no user information ("URL must not
  // contain credentials"), and every resolved address allowed ("resolve
  // host: CAUSE", "host resolved to no addresses", "SSRF protection blocked
  // address <ip>"). CAUSE: the resolver's error, kept by Status::Wrap.
  base::Status ValidateTarget(const base::CancelToken& cancel, const url::Url& target) const;

  // Before following a redirect to `next` when `requests_made` requests were
  // already sent (the first redirect sees 1): "too many redirects" from 5 on,
  // else ValidateTarget's error wrapped as "redirect rejected: CAUSE".
  base::Status CheckRedirect(const base::CancelToken& cancel, const url::Url& next,
                             size_t requests_made) const;

  // Before a new connection to `address`: resolves the host again, refuses
  // when any answer is refused, and returns the first answer with the port
  // as the one endpoint to connect to. Errors: "resolve host before request:
  // CAUSE" (the resolver's error, kept by Status::Wrap), "host resolved to
  // no addresses", "SSRF protection blocked address <ip>".
  base::Result<net::Endpoint> SafeDialContext(const base::CancelToken& cancel,
                                              const net::HostPort& address) const;

 private:
  std::shared_ptr<const Resolver> resolver_;
};

// The ASCII (punycode) form of a host name for resolution and for the
// request line; ASCII names come back unchanged. Fails on a name that cannot
// be converted: "invalid host name QUOTED: <reason>", the name written by
// base::Quote.
base::Result<std::string> AsciiHost(std::string_view host);

}  // namespace quorvel::guard
