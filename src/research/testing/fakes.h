// Fake engines and page builders for tests of the news workflow.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/research.h"

namespace quorvel::research::testing {

// A search hit as the search client gives it.
inline search::Result Hit(std::string title, std::string url, std::string cluster = "",
                          std::string source_domain = "") {
  search::Result r;
  r.title = std::move(title);
  r.url = std::move(url);
  r.title_cluster_id = std::move(cluster);
  r.source_domain = std::move(source_domain);
  return r;
}

// A read page dated `published_at` with the given confidence; its source
// domain is `domain`, its content `content`.
inline fetch::Result Page(std::string published_at, std::string domain = "example.com",
                          std::string confidence = "high", std::string content = "Story text.") {
  fetch::Result r;
  r.source_url = "https://" + domain + "/";
  r.final_url = r.source_url;
  r.canonical_url = r.source_url;
  r.source_domain = std::move(domain);
  r.publisher = "Publisher";
  r.published_at = std::move(published_at);
  r.date_confidence = std::move(confidence);
  r.content = std::move(content);
  return r;
}

// Answers each query from a table; a query without an entry fails with
// "search failed: <query>". Records every request. Thread-safe.
class FakeSearcher final : public Searcher {
 public:
  void Answer(const std::string& query, search::Response response) { answers_[query] = std::move(response); }
  void Answer(const std::string& query, std::vector<search::Result> results) {
    search::Response r;
    r.query = query;
    r.raw_result_count = static_cast<int64_t>(results.size());
    r.result_count = r.raw_result_count;
    r.empty = results.empty();
    r.results = std::move(results);
    answers_[query] = std::move(r);
  }
  // Runs before every search (on the calling thread), e.g. to cancel.
  std::function<void(const search::Params&)> on_search;

  base::Result<search::Response> Search(const base::CancelToken&, const search::Params& params) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(params);
    }
    if (on_search) on_search(params);
    auto it = answers_.find(params.query);
    if (it == answers_.end()) return base::Status::Error("search failed: " + params.query);
    return it->second;
  }
  std::vector<search::Params> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  std::map<std::string, search::Response> answers_;
  mutable std::mutex mu_;
  mutable std::vector<search::Params> requests_;
};

// Answers each address from a table; an address without an entry fails with
// "website returned HTTP 404". Records the calls and the most reads that
// were in flight at once. Thread-safe.
class FakeFetcher final : public Fetcher {
 public:
  struct Call {
    std::string url;
    fetch::Options options;
  };

  void Answer(const std::string& url, fetch::Result page) { pages_[url] = std::move(page); }
  // Runs inside every read (on the worker), e.g. to wait or to cancel.
  std::function<void(const std::string& url, const base::CancelToken& cancel)> during_fetch;

  base::Result<fetch::Result> Fetch(const base::CancelToken& cancel, std::string_view url,
                                    const fetch::Options& options) const override {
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
    auto it = pages_.find(std::string(url));
    if (it == pages_.end()) return base::Status::Error("website returned HTTP 404");
    return it->second;
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int max_in_flight() const { return max_in_flight_.load(); }

 private:
  std::map<std::string, fetch::Result> pages_;
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
  mutable std::atomic<int> in_flight_{0};
  mutable std::atomic<int> max_in_flight_{0};
};

// A clock that always reads `at`.
inline Runner::Clock FixedClock(dateutil::Instant at) {
  return [at] { return at; };
}

}  // namespace quorvel::research::testing
