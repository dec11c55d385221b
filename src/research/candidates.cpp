#include "research/candidates.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "search/normalize.h"
#include "unicode/unicode.h"
#include "url/url.h"

namespace quorvel::research {

std::string normalizedURLKey(std::string_view address) {
  base::Result<url::Url> parsed = url::Parse(unicode::TrimSpace(address));
  if (!parsed.ok() || parsed->Hostname().empty()) return "";
  url::Url u = std::move(*parsed);
  search::canonicalizeAddress(u);
  u.force_query = false;  // unlike a hit's address, a key never ends in a bare "?"
  return u.String();
}

candidateSelection roundRobinCandidates(const std::vector<std::vector<search::Result>>& lists, int64_t limit) {
  candidateSelection out;
  std::unordered_set<std::string> seen;
  for (size_t position = 0;; ++position) {
    bool any = false;
    for (const std::vector<search::Result>& list : lists) {
      if (position >= list.size()) continue;
      any = true;
      const search::Result& hit = list[position];
      std::string key = normalizedURLKey(hit.url);
      if (key.empty()) key = hit.url;
      // A duplicate uses up its query's turn at this position.
      if (!seen.insert(std::move(key)).second) continue;
      if (static_cast<int64_t>(out.candidates.size()) < limit) {
        out.candidates.push_back(hit);
      } else {
        out.left_out = true;
      }
    }
    if (!any) break;
  }
  return out;
}

base::Result<std::vector<fetchOutcome>> fetchCandidates(const fetch::PageReader& reader, const base::CancelToken& cancel,
                                                        const std::vector<candidate>& candidates,
                                                        const std::function<void()>& page_read,
                                                        base::Workers& helpers) {
  std::vector<fetchOutcome> outcomes(candidates.size());
  if (candidates.empty()) return outcomes;

  // Positions are handed out in order through one counter; a worker takes
  // the next one only while the call is alive, so positions not yet taken
  // when the token fires are never read. Each slot is written by the one
  // worker that took its position.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (cancel.cancelled()) return;
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= candidates.size()) return;
      fetch::Options options;
      options.query = std::string(unicode::TrimSpace(candidates[i].title));
      base::Result<fetch::Result> read = reader.Fetch(cancel, candidates[i].url, options);
      if (read.ok()) {
        outcomes[i].result = std::move(*read);
      } else {
        outcomes[i].error = read.status();
      }
      if (page_read) page_read();
    }
  };

  size_t workers = std::min(candidates.size(), static_cast<size_t>(kMaxFetchWorkers));
  // The calling thread is one of the workers; the others are helpers taken
  // only when one is free at once, so a busy server reads with fewer (at
  // worst on this thread alone) and never waits for a thread. Every helper
  // is waited for before this returns: they reach the locals.
  std::mutex mu;
  std::condition_variable finished;
  size_t running = 0;  // guarded by mu: helpers not yet finished
  for (size_t w = 1; w < workers; ++w) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++running;
    }
    bool started = helpers.TryRun([&] {
      work();
      std::lock_guard<std::mutex> lock(mu);
      --running;
      finished.notify_all();
    });
    if (!started) {
      std::lock_guard<std::mutex> lock(mu);
      --running;
      break;
    }
  }
  work();
  {
    std::unique_lock<std::mutex> lock(mu);
    finished.wait(lock, [&] { return running == 0; });
  }
  if (cancel.cancelled()) return base::ContextCanceled();
  return outcomes;
}

}  // namespace quorvel::research
