// Research of Runner: the phases of one call in order.
#include <chrono>
#include <mutex>

#include "research/budget.h"
#include "research/candidates.h"
#include "research/params.h"
#include "research/research.h"
#include "research/stories.h"

namespace quorvel::research {
namespace {

constexpr int64_t kSecondsPerHour = 3600;

// Serialises a call's progress reports, which come from the calling thread
// and from the fetch workers: one at a time, numbers strictly growing.
class progressReporter {
 public:
  // Holds a reference to `fn`, not a copy, so the function must outlive the reporter; in Research
  // it is the caller's argument, which does.
  progressReporter(const ProgressFn& fn, int64_t queries) : fn_(fn), queries_(queries) {}

  // Reports a total of 0 because the page count is unknown until the candidates are picked. No
  // lock is taken: searches run one after another on the calling thread, before the fetch phase
  // starts.
  void Searched(int64_t done) {
    if (fn_) fn_(done, 0, "searched " + std::to_string(done) + " of " + std::to_string(queries_) + " queries");
  }
  void PagesSelected(int64_t pages) { pages_ = pages; }
  // Page numbers continue where the searches stopped, so the count grows across both phases: with
  // 2 queries and 12 pages, the fifth page read reports 7 of 14. The lock is held through the
  // callback too; if it were released earlier, two workers could deliver their numbers in the
  // wrong order.
  void PageRead() {
    if (!fn_) return;
    std::lock_guard<std::mutex> lock(mu_);
    ++read_;
    fn_(queries_ + read_, queries_ + pages_,
        "read " + std::to_string(read_) + " of " + std::to_string(pages_) + " pages");
  }

 private:
  const ProgressFn& fn_;
  const int64_t queries_;
  int64_t pages_ = 0;  // set before the workers start
  std::mutex mu_;
  int64_t read_ = 0;  // guarded by mu_
};

Response StartResponse(const Request& request, const modeLimits& limits, const freshnessWindow& window) {
  Response r;
  r.notice = kNotice;
  r.retrieved_at = dateutil::Format(window.now);
  r.cutoff = dateutil::Format(window.cutoff);
  r.freshness_hours = request.freshness_hours;
  r.approximate_time_range = approximateTimeRange(request.freshness_hours);
  r.query_log.reserve(request.queries.size());
  r.response_mode = request.response_mode;
  // Filled by position, and every value is an int64_t, so the order here must follow the members
  // of AppliedLimits: a swapped pair would still compile.
  r.applied_limits = {request.max_stories,          request.max_candidates,           limits.excerpt_characters,
                      limits.excerpt_sources_per_story, limits.authors_per_source, limits.date_evidence_per_source,
                      limits.rejected_examples};
  r.output_budget.mode = request.response_mode;
  r.output_budget.limit_bytes = kHardLimitBytes;
  r.output_budget.target_bytes = limits.target_bytes;
  return r;
}

QueryLog LogOf(const std::string& query, const search::Response& found) {
  QueryLog log;
  log.query = query;
  log.raw_result_count = found.raw_result_count;
  log.result_count = found.result_count;
  log.empty = found.empty;
  log.elapsed_ms = found.elapsed_ms;
  log.unresponsive_engines = found.unresponsive_engines;
  return log;
}

// The search phase: every query in order on this thread; a failed search is
// recorded and contributes no results. Fails only when `cancel` fires.
base::Result<std::vector<std::vector<search::Result>>> SearchAll(const search::Searcher& searcher,
                                                                 const base::CancelToken& cancel,
                                                                 const Request& request, Response& response,
                                                                 progressReporter& progress) {
  std::vector<std::vector<search::Result>> lists;
  for (const std::string& query : request.queries) {
    if (cancel.cancelled()) return base::ContextCanceled();
    search::Params params;
    params.query = query;
    params.max_results = kSearchMaxResults;
    params.language = request.language;
    params.time_range = response.approximate_time_range;
    params.category = search::kNewsCategory;
    base::Result<search::Response> found = searcher.Search(cancel, params);
    if (!found.ok()) {
      // A search cut short by cancellation may also come back as an error; testing again here ends
      // the call instead of listing it as a failed search.
      if (cancel.cancelled()) return base::ContextCanceled();
      response.errors.push_back({"search", query, "", found.status().message()});
      QueryLog log;
      log.query = query;
      log.error = found.status().message();
      response.query_log.push_back(std::move(log));
      // An empty list stands in for the failed search, so `lists` holds one entry per finished
      // query and its size stays right as the progress number.
      lists.emplace_back();
    } else {
      response.query_log.push_back(LogOf(query, *found));
      if (found->truncated) response.truncated = true;
      lists.push_back(std::move(found->results));
    }
    progress.Searched(static_cast<int64_t>(lists.size()));
  }
  return lists;
}

}  // namespace

base::Result<Response> Runner::Research(const base::CancelToken& cancel, const Request& raw,
                                        const ProgressFn& progress_fn) const {
  const auto start = std::chrono::steady_clock::now();
  base::Result<Request> validated = validateParams(raw);
  if (!validated.ok()) return validated.status();
  const Request& request = *validated;
  const modeLimits limits = limitsForMode(request.response_mode);
  freshnessWindow window;
  // The clock is read once, so retrieved_at, the cutoff and the freshness test share one instant.
  // For 24 hours the cutoff lies 86400 seconds earlier; a page dated after this instant, even
  // while the call runs, falls outside the window.
  window.now = now_();
  window.cutoff = window.now;
  window.cutoff.seconds -= request.freshness_hours * kSecondsPerHour;

  Response response = StartResponse(request, limits, window);
  progressReporter progress(progress_fn, static_cast<int64_t>(request.queries.size()));
  base::Result<std::vector<std::vector<search::Result>>> lists =
      SearchAll(*searcher_, cancel, request, response, progress);
  if (!lists.ok()) return lists.status();

  candidateSelection selection = roundRobinCandidates(*lists, request.max_candidates);
  if (selection.left_out) response.truncated = true;
  response.candidate_count = static_cast<int64_t>(selection.candidates.size());
  // The page total must be in place before fetchCandidates starts, because the workers' progress
  // reports read it and this write takes no lock.
  progress.PagesSelected(response.candidate_count);
  base::Result<std::vector<fetchOutcome>> outcomes =
      fetchCandidates(*reader_, cancel, selection.candidates, [&progress] { progress.PageRead(); }, helpers_);
  if (!outcomes.ok()) return outcomes.status();
  // Counts outcomes, not successes: a page whose fetch failed is included.
  response.fetched_count = static_cast<int64_t>(outcomes->size());

  storyTable table;
  verifyPages(selection.candidates, *outcomes, window, limits, response, table);
  admitStories(table, request.max_stories, request.min_distinct_domains, response);
  response.empty = response.stories.empty();
  // Taken before the output budget is applied, since returned_bytes gives the length of the JSON
  // with this number in it.
  response.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();

  // Comes after both phases that append rejections, verifyPages and admitStories. If the budget
  // step then fails, the caller gets its status and no partial response.
  finalizeRejected(response, limits.rejected_examples);
  base::Status budget = applyOutputBudget(response, limits.target_bytes);
  if (!budget.ok()) return budget;
  return response;
}

std::shared_ptr<const Runner> New(std::shared_ptr<const search::Searcher> searcher,
                                  std::shared_ptr<const fetch::PageReader> reader, Runner::Clock now) {
  // The constructor is private, so std::make_shared could not call it. The runner is filled while
  // still non-const and handed out as const.
  auto runner = std::shared_ptr<Runner>(new Runner());
  runner->searcher_ = std::move(searcher);
  runner->reader_ = std::move(reader);
  runner->now_ = now ? std::move(now) : Runner::Clock(dateutil::Now);
  return runner;
}

}  // namespace quorvel::research
