// The search engine's fake for tests of its users.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "search/search.h"

namespace quorvel::search::testing {

// Answers each query from a table. A query without an entry gets `fallback`
// (with its query filled in) when that is set, else fails with "search
// failed: <query>"; `fail_with`, when set, fails every search with that
// message. Records every request. Thread-safe while no answer is changed.
class FakeSearcher final : public Searcher {
 public:
  void Answer(const std::string& query, Response response) { answers_[query] = std::move(response); }
  void Answer(const std::string& query, std::vector<Result> results) {
    Response r;
    r.query = query;
    r.raw_result_count = static_cast<int64_t>(results.size());
    r.result_count = r.raw_result_count;
    r.empty = results.empty();
    r.results = std::move(results);
    answers_[query] = std::move(r);
  }
  std::optional<Response> fallback;
  std::string fail_with;
  // Runs before every search (on the calling thread), e.g. to cancel.
  std::function<void(const Params&)> on_search;

  base::Result<Response> Search(const base::CancelToken&, const Params& params) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(params);
    }
    if (on_search) on_search(params);
    if (!fail_with.empty()) return base::Status::Error(fail_with);
    auto it = answers_.find(params.query);
    if (it != answers_.end()) return it->second;
    if (!fallback) return base::Status::Error("search failed: " + params.query);
    Response r = *fallback;
    r.query = params.query;
    return r;
  }
  std::vector<Params> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  std::map<std::string, Response> answers_;
  mutable std::mutex mu_;
  mutable std::vector<Params> requests_;
};

}  // namespace quorvel::search::testing
