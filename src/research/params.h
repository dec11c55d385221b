// Checking and completing a request, and the limits of each response mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "research/research.h"

namespace quorvel::research {

// The limits that depend on the response mode.
struct modeLimits {
  int64_t excerpt_characters = 0;         // code points of one excerpt
  int64_t excerpt_sources_per_story = 0;  // sources of a story, in acceptance order, with an excerpt
  int64_t authors_per_source = 0;
  int64_t date_evidence_per_source = 0;
  int64_t rejected_examples = 0;
  int64_t target_bytes = 0;               // what the output budget aims at
};

inline constexpr modeLimits kStandardLimits = {700, 2, 4, 4, 8, 24576};
inline constexpr modeLimits kDeepLimits = {1200, 3, 10, 10, 16, kHardLimitBytes};

// `request` with its queries trimmed and its defaults filled in, or the
// message of the first rule it breaks.
base::Result<Request> validateParams(Request request);
// The "deep" limits for "deep", the standard ones for anything else.
modeLimits limitsForMode(std::string_view mode);
// "day" for at most kDayRangeHours hours, else "month".
std::string approximateTimeRange(int64_t freshness_hours);

}  // namespace quorvel::research
