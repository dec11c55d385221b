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
#include "url/url.h"

namespace quorvel::guard {

// True when `ip` belongs to a refused class: invalid (neither 4 nor 16
// bytes), loopback, private, link-local unicast or multicast, multicast,
// unspecified. IPv4-mapped addresses are judged as IPv4. Beyond those classes
// this also refuses 0.0.0.0/8, 100.64.0.0/10 (shared address space) and
// 255.255.255.255, and judges the IPv4 address inside NAT64 (64:ff9b::/96,
// and all of 64:ff9b:1::/48), 6to4 (2002::/16) and IPv4-compatible (::/96)
// addresses as IPv4.
bool ForbiddenAddress(const IPAddr& ip);

// Where a judged connection goes: the first resolved address and the port.
struct DialTarget {
  IPAddr ip;
  std::string port;
  // "ip:port", or "[ip]:port" for IPv6.
  std::string HostPort() const;
};

// The guard, bound to one resolver. Immutable; safe for concurrent use.
class Guard {
 public:
  explicit Guard(std::shared_ptr<const Resolver> resolver) : resolver_(std::move(resolver)) {}

  const Resolver& resolver() const { return *resolver_; }

  // Before a request: scheme http or https ("URL must use http or https"), a
  // host ("URL must include a host"), no user information ("URL must not
  // contain credentials"), and every resolved address allowed ("resolve
  // host: %w", "host resolved to no addresses", "SSRF protection blocked
  // address %s").
  base::Status ValidateTarget(const base::CancelToken& cancel, const url::Url& target) const;

  // Before following a redirect to `next` when `requests_made` requests were
  // already sent (the first redirect sees 1): "too many redirects" from 5 on,
  // else ValidateTarget wrapped as "redirect rejected: %w".
  base::Status CheckRedirect(const base::CancelToken& cancel, const url::Url& next,
                             size_t requests_made) const;

  // Before a new connection to `address` ("host:port", the host in ASCII
  // form): resolves the host again, refuses when any answer is refused, and
  // returns the first answer as the one address to connect to. Errors:
  // "invalid dial address: %w", "resolve host before request: %w", "host
  // resolved to no addresses", "SSRF protection blocked address %s".
  base::Result<DialTarget> SafeDialContext(const base::CancelToken& cancel,
                                           std::string_view network,
                                           std::string_view address) const;

 private:
  std::shared_ptr<const Resolver> resolver_;
};

// All addresses of `host`: an IP literal (with an optional zone) stands for
// itself, anything else goes to the resolver.
base::Result<std::vector<IPAddr>> LookupHost(const Resolver& resolver,
                                             const base::CancelToken& cancel,
                                             std::string_view host);

// Splits "host:port" or "[v6]:port" at the last colon, dropping the
// brackets. Fails when the port is missing, a host without brackets holds a
// colon, or a bracket is out of place; the port itself is not checked.
base::Status SplitHostPort(std::string_view address, std::string* host, std::string* port);

// The ASCII (punycode) form of a host name for resolution and for the
// request line; ASCII names come back unchanged. Fails on a name that cannot
// be converted.
base::Result<std::string> AsciiHost(std::string_view host);

}  // namespace quorvel::guard
