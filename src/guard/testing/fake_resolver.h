// Test helper: a Resolver with fixed answers per host. A host may answer
// differently on successive lookups (to model DNS rebinding).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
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
  int calls(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = calls_.find(host);
    return it == calls_.end() ? 0 : it->second;
  }

  base::Result<std::vector<net::IPAddr>> LookupIPAddr(const base::CancelToken& cancel,
                                                      std::string_view host) const override {
    if (auto literal = net::IPAddr::Parse(host)) return std::vector<net::IPAddr>{*literal};
    if (cancel.cancelled()) return base::Status::Error("lookup canceled", base::ErrorKind::kCancelled);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = answers_.find(std::string(host));
    if (it == answers_.end()) return base::Status::Error("lookup " + std::string(host) + ": no such host");
    int n = calls_[std::string(host)]++;
    const auto& list = it->second[std::min<size_t>(n, it->second.size() - 1)];
    std::vector<net::IPAddr> out;
    for (const std::string& a : list) out.push_back(*net::IPAddr::Parse(a));
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::vector<std::string>>> answers_;
  mutable std::map<std::string, int> calls_;
};

}  // namespace quorvel::guard::testing
