#include "guard/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace quorvel::guard {

std::optional<IPAddr> IPAddr::Parse(std::string_view text) {
  std::string s(text);
  std::string zone;
  if (size_t pct = s.find('%'); pct != std::string::npos) {
    zone = s.substr(pct + 1);
    s.resize(pct);
    if (zone.empty()) return std::nullopt;
  }
  in_addr v4{};
  if (zone.empty() && inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v4);
    return IPAddr{{b, b + 4}, {}};
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    return IPAddr{{b, b + 16}, zone};
  }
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

namespace {

// One getaddrinfo call shared by the waiting caller and the helper thread.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int code = 0;
  std::vector<IPAddr> addrs;
};

std::string LookupError(std::string_view host, int code) {
  std::string cause;
  if (code == EAI_NONAME || code == EAI_NODATA) {
    cause = "no such host";
  } else {
    cause = base::LowerCause(gai_strerror(code));
  }
  return "lookup " + std::string(host) + ": " + cause;
}

class SystemResolverImpl final : public Resolver {
 public:
  base::Result<std::vector<IPAddr>> LookupIPAddr(const base::CancelToken& cancel,
                                                 std::string_view host) const override {
    if (std::optional<IPAddr> literal = IPAddr::Parse(host)) return std::vector<IPAddr>{*literal};
    if (cancel.cancelled()) return Cancelled(host);
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name = std::string(host)] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      int code = getaddrinfo(name.c_str(), nullptr, &hints, &list);
      std::vector<IPAddr> addrs;
      for (addrinfo* a = list; code == 0 && a; a = a->ai_next) {
        IPAddr ip;
        if (a->ai_family == AF_INET) {
          const auto* b = reinterpret_cast<const uint8_t*>(
              &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
          ip.bytes.assign(b, b + 4);
        } else if (a->ai_family == AF_INET6) {
          const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
          ip.bytes.assign(sa->sin6_addr.s6_addr, sa->sin6_addr.s6_addr + 16);
          if (sa->sin6_scope_id != 0) ip.zone = std::to_string(sa->sin6_scope_id);
        } else {
          continue;
        }
        if (std::find(addrs.begin(), addrs.end(), ip) == addrs.end()) addrs.push_back(ip);
      }
      if (list) freeaddrinfo(list);
      std::lock_guard<std::mutex> lock(lookup->mu);
      lookup->code = code;
      lookup->addrs = std::move(addrs);
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();

    bool done;
    {
      // The callback takes the lock, so it is registered and unregistered
      // without holding it.
      base::CancelRegistration reg = cancel.OnCancel([lookup] {
        std::lock_guard<std::mutex> l(lookup->mu);
        lookup->cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(lookup->mu);
      lookup->cv.wait(lock, [&] { return lookup->done || cancel.cancelled(); });
      done = lookup->done;
    }
    std::lock_guard<std::mutex> lock(lookup->mu);
    if (!done) return Cancelled(host);
    if (lookup->code != 0) return base::Status::Error(LookupError(host, lookup->code));
    return std::move(lookup->addrs);
  }

 private:
  static base::Status Cancelled(std::string_view host) {
    return base::Status::Error("lookup " + std::string(host) + ": operation was canceled",
                               base::ErrorKind::kCancelled);
  }
};

}  // namespace

std::shared_ptr<const Resolver> SystemResolver() {
  static const std::shared_ptr<const Resolver> resolver = std::make_shared<SystemResolverImpl>();
  return resolver;
}

}  // namespace quorvel::guard
