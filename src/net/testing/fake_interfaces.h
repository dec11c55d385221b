// Test helper: an Interfaces whose list the test sets and may change between
// calls (interfaces that come and go), or make fail.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/interfaces.h"

namespace quorvel::net::testing {

class FakeInterfaces final : public Interfaces {
 public:
  // The list every later call answers ("127.0.0.1", "2001:db8::2").
  void Set(const std::vector<std::string>& addresses) {
    std::vector<IPAddr> list;
    for (const std::string& a : addresses) list.push_back(*IPAddr::Parse(a));
    std::lock_guard<std::mutex> lock(mu_);
    list_ = std::move(list);
    failure_.clear();
  }
  // Every later call fails with this cause.
  void Fail(const std::string& cause) {
    std::lock_guard<std::mutex> lock(mu_);
    failure_ = cause;
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  base::Result<std::vector<IPAddr>> Addresses() const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    if (!failure_.empty()) {
      return base::Status::Wrap("list the machine's own addresses", base::Status::Error(failure_));
    }
    return list_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<IPAddr> list_;  // guarded by mu_
  std::string failure_;       // guarded by mu_
  mutable int calls_ = 0;     // guarded by mu_
};

}  // namespace quorvel::net::testing
