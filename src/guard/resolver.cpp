#include "guard/resolver.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/workers.h"
#include "guard/resolver_os.h"
#include "net/endpoint.h"

namespace quorvel::guard {
namespace {

using net::IPAddr;

// The IPv4 and IPv6 addresses of a getaddrinfo answer, each once, in order;
// an IPv6 scope becomes the zone.
std::vector<IPAddr> AddressesOf(const addrinfo* list) {
  std::vector<IPAddr> addrs;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    std::optional<net::Endpoint> endpoint = net::FromSockaddr(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen));
    if (!endpoint) continue;
    if (std::find(addrs.begin(), addrs.end(), endpoint->ip) == addrs.end()) addrs.push_back(endpoint->ip);
  }
  return addrs;
}

// Every address of `host` from the system's resolver, both families, in the
// order it gives them. Blocks until the resolver answers. Error: the cause
// alone, as a lookup reports it after "lookup HOST: " ("no such host").
base::Result<std::vector<IPAddr>> SystemLookup(const std::string& host) {
  if (base::Status ready = internal::PrepareLookups(); !ready.ok()) return ready;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code == EAI_NONAME || code == EAI_NODATA) return base::Status::Error("no such host");
  if (code != 0) return base::Status::Error(internal::LookupCause(code));
  std::vector<IPAddr> addrs = AddressesOf(list);
  freeaddrinfo(list);
  return addrs;
}

// One lookup shared by the waiting caller and the helper thread.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<base::Result<std::vector<IPAddr>>> answer;
};

class SystemResolverImpl final : public Resolver {
 public:
  // Lookups run on threads kept for reuse, never on a detached thread of
  // their own: a thread detached right after it was made is, now and then,
  // never run (or crashes the process) with the Windows build's threads, as
  // seen under wine. `workers` must never be ended, so that a lookup still
  // waiting for the system cannot hold up the program's exit.
  explicit SystemResolverImpl(base::Workers* workers) : workers_(workers) {}

  base::Result<std::vector<IPAddr>> LookupIPAddr(const base::CancelToken& cancel, std::string_view host,
                                                 base::Deadline deadline) const override {
    if (std::optional<IPAddr> literal = IPAddr::Parse(host)) return std::vector<IPAddr>{*literal};
    if (cancel.cancelled()) return Cancelled(host);
    // The lookup's own limit, or the exchange's when that comes first.
    deadline = std::min(deadline, std::chrono::steady_clock::now() + kLookupTimeout);
    if (deadline <= std::chrono::steady_clock::now()) return TimedOut(host);
    auto lookup = std::make_shared<Lookup>();
    bool started = workers_->Run([lookup, name = std::string(host)] {
      // Queued behind busy lookups until its caller gave up: not worth asking.
      if (lookup.use_count() == 1) return;
      base::Result<std::vector<IPAddr>> answer = SystemLookup(name);
      std::lock_guard<std::mutex> lock(lookup->mu);
      lookup->answer = std::move(answer);
      lookup->done = true;
      lookup->cv.notify_all();
    });
    if (!started) return base::Status::Error("lookup " + std::string(host) + ": cannot start a lookup thread");

    bool done;
    {
      // The callback takes the lock, so it is registered and unregistered
      // without holding it. A lookup that never answers must not hold its
      // caller for good.
      base::CancelRegistration reg = cancel.OnCancel([lookup] {
        std::lock_guard<std::mutex> l(lookup->mu);
        lookup->cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(lookup->mu);
      if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done || cancel.cancelled(); })) {
        return TimedOut(host);
      }
      done = lookup->done;
    }
    std::lock_guard<std::mutex> lock(lookup->mu);
    if (!done) return Cancelled(host);
    if (!lookup->answer->ok()) {
      return base::Status::Error("lookup " + std::string(host) + ": " + lookup->answer->status().message());
    }
    return std::move(**lookup->answer);
  }

 private:
  base::Workers* const workers_;  // never ended (see the constructor)

  static base::Status TimedOut(std::string_view host) {
    return base::Status::Error("lookup " + std::string(host) + ": i/o timeout", base::ErrorKind::kTimeout);
  }
  static base::Status Cancelled(std::string_view host) {
    return base::Status::Error("lookup " + std::string(host) + ": operation was canceled",
                               base::ErrorKind::kCancelled);
  }
};

}  // namespace

std::shared_ptr<const Resolver> SystemResolver() {
  // Never deleted, and held here to the end, so it is no leak either.
  static base::Workers* const workers = new base::Workers(kMaxLookupThreads);
  static const std::shared_ptr<const Resolver> resolver = std::make_shared<SystemResolverImpl>(workers);
  return resolver;
}

}  // namespace quorvel::guard
