// Test helper: a Resolver with fixed answers per host. A host may answer
// differently on successive lookups (to model DNS rebinding), and may answer
// late (a slow name server), in which case the lookup ends early, as the
// system's does, when it is cancelled or its deadline passes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "guard/resolver.h"

namespace quorvel::guard::testing {

class FakeResolver final : public Resolver {
 public:
  // Every lookup of `host` answers `addrs` ("1.2.3.4", "2001:db8::1").
  void Set(const std::string& host, std::vector<std::string> addrs) { Sequence(host, {addrs}); }
  // Lookup i answers answers[min(i, last)].
  void Sequence(const std::string& host, std::vector<std::vector<std::string>> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[host] = std::move(answers);
    calls_[host] = 0;
  }
  // Lookups of `host` from lookup number `from` on (0: every one) answer
  // only after `delay`.
  void Delay(const std::string& host, std::chrono::milliseconds delay, int from = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    delays_[host] = {delay, from};
  }
  int calls(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = calls_.find(host);
    return it == calls_.end() ? 0 : it->second;
  }

  base::Result<std::vector<net::IPAddr>> LookupIPAddr(const base::CancelToken& cancel, std::string_view host,
                                                      base::Deadline deadline) const override {
    if (auto literal = net::IPAddr::Parse(host)) return std::vector<net::IPAddr>{*literal};
    if (cancel.cancelled()) return base::Status::Error("lookup canceled", base::ErrorKind::kCancelled);
    std::vector<std::string> list;
    std::optional<Delayed> delayed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = answers_.find(std::string(host));
      if (it == answers_.end()) return base::Status::Error("lookup " + std::string(host) + ": no such host");
      int n = calls_[std::string(host)]++;
      list = it->second[std::min<size_t>(n, it->second.size() - 1)];
      if (auto d = delays_.find(std::string(host)); d != delays_.end() && n >= d->second.from) delayed = d->second;
    }
    if (delayed) {
      auto answer_at = std::chrono::steady_clock::now() + delayed->delay;
      std::mutex m;
      std::condition_variable cv;
      base::CancelRegistration reg = cancel.OnCancel([&] {
        std::lock_guard<std::mutex> l(m);
        cv.notify_all();
      });
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait_until(l, std::min(answer_at, deadline), [&] { return cancel.cancelled(); });
      }
      if (cancel.cancelled()) return base::Status::Error("lookup canceled", base::ErrorKind::kCancelled);
      if (std::chrono::steady_clock::now() < answer_at) {
        return base::Status::Error("lookup " + std::string(host) + ": i/o timeout", base::ErrorKind::kTimeout);
      }
    }
    std::vector<net::IPAddr> out;
    for (const std::string& a : list) out.push_back(*net::IPAddr::Parse(a));
    return out;
  }

 private:
  struct Delayed {
    std::chrono::milliseconds delay;
    int from;
  };
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::vector<std::string>>> answers_;
  std::map<std::string, Delayed> delays_;
  mutable std::map<std::string, int> calls_;
};

}  // namespace quorvel::guard::testing
