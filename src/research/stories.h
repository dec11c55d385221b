// Freshness verification of the read pages and the grouping of accepted
// pages into stories: every candidate that is not accepted, and every source
// of a story that is not admitted, leaves one rejection record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dateutil/dateutil.h"
#include "research/candidates.h"
#include "research/params.h"
#include "research/research.h"

namespace quorvel::research {

// The freshness window of a call; both ends belong to it.
struct freshnessWindow {
  dateutil::Instant cutoff;
  dateutil::Instant now;
};

// The stories of one call by cluster key, and the keys in the order the
// stories were created (which, not the map, fixes the output order).
struct storyTable {
  std::map<std::string, Story> stories;
  std::map<std::string, dateutil::Instant> latest;  // each story's latest publication instant
  std::vector<std::string> order;
};

// Rejection detail texts.
inline constexpr char kDateConflictDetail[] = "strong publication-date metadata disagrees";
inline constexpr char kMissingDateDetail[] = "no parseable machine-readable publication date";
inline constexpr char kLowConfidenceDetail[] = "time[datetime] fallback alone does not prove publication time";
inline constexpr char kOutsideWindowDetail[] = "page publication date is outside cutoff and retrieval time";
inline constexpr char kStoryLimitDetail[] = "max_stories reached";

// Page phase: judges every outcome in candidate order, appending fetch errors
// to response.errors and rejections to response.rejected, and files each
// accepted page under its story in `table`.
void verifyPages(const std::vector<candidate>& candidates, const std::vector<fetchOutcome>& outcomes,
                 const freshnessWindow& window, const modeLimits& limits, Response& response, storyTable& table);

// Story phase: counts each story's domains and admits it in creation order
// unless it has fewer than `min_distinct_domains` domains or `max_stories`
// are already admitted; the sources of a story left out are rejected.
void admitStories(storyTable& table, int64_t max_stories, int64_t min_distinct_domains, Response& response);

RejectedCandidate rejected(const search::Result& hit, std::string published_at, std::string reason,
                           std::string detail);

// The first `limit` items, or none (null) when that would hold nothing.
template <typename T>
std::optional<std::vector<T>> limitedCopy(const std::optional<std::vector<T>>& items, int64_t limit) {
  if (!items || items->empty() || limit <= 0) return std::nullopt;
  size_t n = std::min(items->size(), static_cast<size_t>(limit));
  return std::vector<T>(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(n));
}

// sourceCount, excerptSourceCount and excerptsTruncated from the sources.
void updateStoryCounts(Story& story);
// Distinct non-empty registrable domains of the sources (a source without
// one counts by its source domain).
int64_t countStoryDomains(const std::vector<StorySource>& sources);
// Distinct non-empty registrable domains over all sources of `stories`.
int64_t countResponseDomains(const std::vector<Story>& stories);
// The registrable domain of a host: trimmed, without one trailing dot, lower
// case; an IP address is its own; otherwise the public suffix plus one label,
// or the host itself when the list gives none. Empty for an empty host.
std::string registrableDomain(std::string_view host);

}  // namespace quorvel::research
