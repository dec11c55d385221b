// The news workflow behind web_news_research: one bounded, deterministic
// call searches one to four queries in the news category, takes candidates
// round-robin across them, reads the pages four at a time, keeps only pages
// whose own metadata dates them inside the freshness window, groups them
// into stories by title cluster, and fits the answer into its output budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "base/workers.h"
#include "dateutil/dateutil.h"
#include "fetch/page_reader.h"
#include "json/writer.h"
#include "search/search.h"

namespace quorvel::research {

// The parameters of one call. A zero number or an empty text asks for the
// default where there is one.
struct Request {
  std::vector<std::string> queries;  // 1 to 4, none blank
  int64_t freshness_hours = 0;       // 1 to 168; no default
  int64_t max_stories = 0;           // 1 to 10; default 5
  int64_t max_candidates = 0;        // 1 to 40; default min(12, 2 * max_stories)
  std::string language;              // passed to every search as it is
  int64_t min_distinct_domains = 0;  // 1 to 3; default 1
  std::string response_mode;         // "standard" (default) or "deep"
};

inline constexpr char kNotice[] =
    "Freshness is verified only from machine-readable page metadata. Snippets and index dates are not "
    "evidence; distinct domains are not necessarily independent sources.";

inline constexpr char kStandardMode[] = "standard";  // the default
inline constexpr char kDeepMode[] = "deep";
inline constexpr const char* kResponseModes[] = {kStandardMode, kDeepMode};
inline constexpr int64_t kMinQueries = 1;
inline constexpr int64_t kMaxQueries = 4;
inline constexpr int64_t kMaxFreshnessHours = 168;
inline constexpr int64_t kDayRangeHours = 24;  // longer windows search "month"
inline constexpr int64_t kDefaultMaxStories = 5;
inline constexpr int64_t kMaxStories = 10;
inline constexpr int64_t kDefaultMaxCandidates = 12;  // cap of the default, not of a given value
inline constexpr int64_t kMaxCandidates = 40;
inline constexpr int64_t kDefaultMinDistinctDomains = 1;
inline constexpr int64_t kMaxMinDistinctDomains = 3;
inline constexpr int64_t kSearchMaxResults = 20;  // results asked of every search
inline constexpr int kMaxFetchWorkers = 4;
// Threads that help the calls of one Runner read their candidates, for all
// of them together: a call whose helpers are all busy reads with fewer, at
// worst on its own thread alone.
inline constexpr size_t kMaxFetchHelperThreads = 64;
inline constexpr int64_t kHardLimitBytes = 32768;  // of the encoded response, both modes

// One searched query. Members marked "omitted when empty" are left out of
// the JSON when empty.
struct QueryLog {
  std::string query;  // trimmed
  int64_t raw_result_count = 0;
  int64_t result_count = 0;
  bool empty = false;
  int64_t elapsed_ms = 0;
  std::optional<std::vector<search::EngineDiagnostic>> unresponsive_engines;  // null stays null
  std::string error;  // omitted when empty
};

// One failed search or fetch.
struct ResearchError {
  std::string stage;  // "search" or "fetch"
  std::string query;  // omitted when empty
  std::string url;    // omitted when empty
  std::string error;
};

// One accepted page of a story.
struct StorySource {
  std::string url;  // as the search gave it
  std::string canonical_url;
  std::string source_domain;
  std::string registrable_domain;
  std::string publisher;
  std::optional<std::vector<std::string>> authors;  // null when the page named none
  int64_t authors_count = 0;
  bool authors_truncated = false;
  std::string published_at;
  std::string modified_at;
  std::optional<std::vector<htmlread::DateEvidence>> date_evidence;  // null when none
  int64_t date_evidence_count = 0;
  bool date_evidence_truncated = false;
  htmlread::DateConfidence date_confidence = htmlread::DateConfidence::kNone;
  bool date_conflict = false;
  std::string excerpt;
};

// One verified title cluster.
struct Story {
  std::string title;
  std::string title_cluster_id;
  std::string published_at;  // the latest among the sources, as written
  std::vector<StorySource> sources;
  int64_t distinct_domains = 0;
  int64_t source_count = 0;
  int64_t excerpt_source_count = 0;
  bool excerpts_truncated = false;
};

// One example of a rejection.
struct RejectedCandidate {
  std::string title;
  std::string url;
  std::string source_domain;
  std::string published_at;  // omitted when empty
  std::string reason;
  std::string detail;        // omitted when empty
};

struct AppliedLimits {
  int64_t max_stories = 0;
  int64_t max_candidates = 0;
  int64_t excerpt_characters = 0;
  int64_t excerpt_sources_per_story = 0;
  int64_t authors_per_source = 0;
  int64_t date_evidence_per_source = 0;
  int64_t rejected_examples = 0;
};

struct OutputBudget {
  std::string mode;
  int64_t limit_bytes = kHardLimitBytes;
  int64_t target_bytes = 0;    // omitted when zero
  int64_t returned_bytes = 0;  // the byte length of the response's JSON, this number included
  bool truncated = false;
};

// The web_news_research document. Lists marked "never null" are written []
// when empty.
struct Response {
  std::string notice;
  std::string retrieved_at;
  std::string cutoff;
  int64_t freshness_hours = 0;
  std::string approximate_time_range;
  int64_t elapsed_ms = 0;
  std::vector<QueryLog> query_log;              // never null
  std::vector<ResearchError> errors;            // never null
  std::vector<Story> stories;                   // never null
  std::vector<RejectedCandidate> rejected;      // never null
  int64_t distinct_domains = 0;
  int64_t candidate_count = 0;
  int64_t fetched_count = 0;
  bool empty = false;
  bool truncated = false;
  std::string response_mode;
  AppliedLimits applied_limits;
  OutputBudget output_budget;
  std::map<std::string, int64_t> rejected_counts;  // keys in byte order; never null
  int64_t rejected_count = 0;
  bool rejected_truncated = false;
};

void WriteJson(json::Writer& w, const QueryLog& log);
void WriteJson(json::Writer& w, const ResearchError& error);
void WriteJson(json::Writer& w, const StorySource& source);
void WriteJson(json::Writer& w, const Story& story);
void WriteJson(json::Writer& w, const RejectedCandidate& rejected);
void WriteJson(json::Writer& w, const AppliedLimits& limits);
void WriteJson(json::Writer& w, const OutputBudget& budget);
void WriteJson(json::Writer& w, const Response& response);

// Receives the progress of one call: `progress` grows strictly from call to
// call, `total` is 0 until it is known, `message` is short ("read 5 of 12
// pages"). Calls never overlap, but they may come from the fetch workers;
// none comes after Research returns.
using ProgressFn = std::function<void(int64_t progress, int64_t total, std::string_view message)>;

// The workflow engine. Immutable after New; any number of calls may run at
// once.
class Runner {
 public:
  using Clock = std::function<dateutil::Instant()>;

  // Runs one call. On error (a broken request rule, the end of `cancel`, a
  // response that cannot be fitted under kHardLimitBytes) no response is
  // returned. Failed searches and fetches are not errors: the response lists
  // them. `progress`, when set, hears after every search and page read.
  base::Result<Response> Research(const base::CancelToken& cancel, const Request& request,
                                  const ProgressFn& progress = nullptr) const;

 private:
  friend std::shared_ptr<const Runner> New(std::shared_ptr<const search::Searcher>,
                                           std::shared_ptr<const fetch::PageReader>, Clock);
  Runner() = default;

  std::shared_ptr<const search::Searcher> searcher_;  // never null
  std::shared_ptr<const fetch::PageReader> reader_;   // never null
  Clock now_;  // fixes a call's current time, from which the window is measured
  // The only part that changes after New; thread-safe on its own.
  mutable base::Workers helpers_{kMaxFetchHelperThreads};
};

// A runner over the two engines, which must not be null, with `now` as its
// clock (the wall clock unless a test passes another). The engines must
// serve concurrent calls: a call reads up to kMaxFetchWorkers pages at once.
std::shared_ptr<const Runner> New(std::shared_ptr<const search::Searcher> searcher,
                                  std::shared_ptr<const fetch::PageReader> reader,
                                  Runner::Clock now = dateutil::Now);

}  // namespace quorvel::research
