#include "research/params.h"

#include <algorithm>

#include "unicode/unicode.h"

namespace quorvel::research {
namespace {

base::Status Broken(std::string message) { return base::Status::Error(std::move(message)); }

bool Within(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

}  // namespace

base::Result<Request> validateParams(Request r) {
  if (!Within(static_cast<int64_t>(r.queries.size()), 1, kMaxQueries)) {
    return Broken("queries must contain between 1 and 4 items");
  }
  for (std::string& query : r.queries) {
    query = std::string(unicode::TrimSpace(query));
    if (query.empty()) return Broken("queries must not contain empty items");
  }
  if (!Within(r.freshness_hours, 1, kMaxFreshnessHours)) {
    return Broken("freshness_hours must be between 1 and 168");
  }
  if (r.max_stories == 0) r.max_stories = kDefaultMaxStories;
  if (!Within(r.max_stories, 1, kMaxStories)) return Broken("max_stories must be between 1 and 10");
  if (r.max_candidates == 0) r.max_candidates = std::min(kDefaultMaxCandidates, 2 * r.max_stories);
  if (!Within(r.max_candidates, 1, kMaxCandidates)) {
    return Broken("max_candidates must be between 1 and " + std::to_string(kMaxCandidates));
  }
  if (r.min_distinct_domains == 0) r.min_distinct_domains = kDefaultMinDistinctDomains;
  if (!Within(r.min_distinct_domains, 1, kMaxMinDistinctDomains)) {
    return Broken("min_distinct_domains must be between 1 and 3");
  }
  if (r.response_mode.empty()) r.response_mode = "standard";
  if (r.response_mode != "standard" && r.response_mode != "deep") {
    return Broken("response_mode must be standard or deep");
  }
  return r;
}

modeLimits limitsForMode(std::string_view mode) { return mode == "deep" ? kDeepLimits : kStandardLimits; }

std::string approximateTimeRange(int64_t freshness_hours) {
  return freshness_hours <= kDayRangeHours ? "day" : "month";
}

}  // namespace quorvel::research
