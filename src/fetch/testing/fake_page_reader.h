// The page reader's fake for tests of its users.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fetch/page_reader.h"

namespace quorvel::fetch::testing {

// Answers each address from a table. An address without an entry gets
// `fallback` (with the address as its source address) when that is set, else
// fails with "website returned HTTP 404"; `fail_with`, when set, fails every
// read with that message. Records the calls and the most reads that were in
// flight at once. Thread-safe while no answer is changed.
class FakePageReader final : public PageReader {
 public:
  struct Call {
    std::string url;
    Options options;
  };

  void Answer(const std::string& url, Result page) { pages_[url] = std::move(page); }
  std::optional<Result> fallback;
  std::string fail_with;
  // Runs inside every read (on the worker), e.g. to wait or to cancel.
  std::function<void(const std::string& url, const base::CancelToken& cancel)> during_fetch;

  base::Result<Result> Fetch(const base::CancelToken& cancel, std::string_view url,
                             const Options& options) const override {
    int now = ++in_flight_;
    int seen = max_in_flight_.load();
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back({std::string(url), options});
    }
    if (during_fetch) during_fetch(std::string(url), cancel);
    --in_flight_;
    if (!fail_with.empty()) return base::Status::Error(fail_with);
    auto it = pages_.find(std::string(url));
    if (it != pages_.end()) return it->second;
    if (!fallback) return base::Status::Error("website returned HTTP 404");
    Result r = *fallback;
    r.source_url = std::string(url);
    return r;
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int max_in_flight() const { return max_in_flight_.load(); }

 private:
  std::map<std::string, Result> pages_;
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
  mutable std::atomic<int> in_flight_{0};
  mutable std::atomic<int> max_in_flight_{0};
};

}  // namespace quorvel::fetch::testing
