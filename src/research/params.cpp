/*
 * Turns a raw request into a complete one or into the message of the first rule it breaks.
 * validateParams goes through the fields in a fixed order and fills an optional field's default
 * before checking it, so zero or an empty text passes while other values outside the range fail.
 * The messages are built from the limit constants, so text and checks change together.
 */
#include "research/params.h"

#include <algorithm>

#include "unicode/unicode.h"

namespace quorvel::research {
namespace {

base::Status Broken(std::string message) { return base::Status::Error(std::move(message)); }

// Both ends are included.
bool Within(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// "NAME must be between LOW and HIGH".
base::Status OutOfRange(std::string_view name, int64_t low, int64_t high) {
  return Broken(std::string(name) + " must be between " + std::to_string(low) + " and " + std::to_string(high));
}

// "standard or deep".
std::string ModeChoices() {
  std::string out;
  for (const char* mode : kResponseModes) {
    if (!out.empty()) out += " or ";
    out += mode;
  }
  return out;
}

}  // namespace

base::Result<Request> validateParams(Request r) {
  if (!Within(static_cast<int64_t>(r.queries.size()), kMinQueries, kMaxQueries)) {
    return Broken("queries must contain between " + std::to_string(kMinQueries) + " and " +
                  std::to_string(kMaxQueries) + " items");
  }
  // Trimming comes first, so a query of nothing but white space counts as empty. Equal queries are
  // kept.
  for (std::string& query : r.queries) {
    query = std::string(unicode::TrimSpace(query));
    if (query.empty()) return Broken("queries must not contain empty items");
  }
  // There is no default here, so an unset 0 is refused.
  if (!Within(r.freshness_hours, 1, kMaxFreshnessHours)) return OutOfRange("freshness_hours", 1, kMaxFreshnessHours);
  if (r.max_stories == 0) r.max_stories = kDefaultMaxStories;
  if (!Within(r.max_stories, 1, kMaxStories)) return OutOfRange("max_stories", 1, kMaxStories);
  // Needs max_stories already completed and checked: 3 stories give min(12, 6) = 6 candidates, 7
  // give min(12, 14) = 12.
  if (r.max_candidates == 0) r.max_candidates = std::min(kDefaultMaxCandidates, 2 * r.max_stories);
  if (!Within(r.max_candidates, 1, kMaxCandidates)) return OutOfRange("max_candidates", 1, kMaxCandidates);
  if (r.min_distinct_domains == 0) r.min_distinct_domains = kDefaultMinDistinctDomains;
  if (!Within(r.min_distinct_domains, 1, kMaxMinDistinctDomains)) {
    return OutOfRange("min_distinct_domains", 1, kMaxMinDistinctDomains);
  }
  if (r.response_mode.empty()) r.response_mode = kStandardMode;
  // The match is exact, so "Deep" is refused. A new mode must be added here as well as to
  // kResponseModes, which feeds the message.
  if (r.response_mode != kStandardMode && r.response_mode != kDeepMode) {
    return Broken("response_mode must be " + ModeChoices());
  }
  return r;
}

modeLimits limitsForMode(std::string_view mode) { return mode == kDeepMode ? kDeepLimits : kStandardLimits; }

std::string approximateTimeRange(int64_t freshness_hours) {
  return freshness_hours <= kDayRangeHours ? search::kDayRange : search::kMonthRange;
}

}  // namespace quorvel::research
