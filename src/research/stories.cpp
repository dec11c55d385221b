/*
 * Decides which read pages count as fresh news, groups them into stories and picks the stories to
 * report. verifyPages runs first: it judges each page by its date metadata and files the accepted
 * ones in the storyTable. admitStories must wait until that is done, because a story's domain
 * count needs all its sources; it then moves the admitted stories into the response. Both phases
 * append to the same rejection list, and domains are compared in the form registrableDomain gives
 * them.
 */
#include "research/stories.h"

#include <unordered_set>

#include "net/ip_addr.h"
#include "psl/psl.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"

namespace quorvel::research {
namespace {

// Dotted IPv4 or IPv6 text, without a zone.
bool IsIPAddress(const std::string& text) {
  std::optional<net::IPAddr> ip = net::IPAddr::Parse(text);
  return ip && ip->zone.empty();
}

// The page's own rejection reason and detail, or nothing when it is accepted.
struct verdict {
  // Null means the page is accepted; otherwise both pointers refer to string constants, so nothing
  // has to be freed.
  const char* reason = nullptr;
  const char* detail = nullptr;
};

// The first matching test names the reason, so a page with conflicting dates and no usable one is
// reported as date_conflict. The missing-date test must stay ahead of the window test, which
// dereferences `published`.
verdict JudgePage(const fetch::Result& page, const freshnessWindow& window) {
  const std::optional<dateutil::Instant>& published = page.published;
  if (page.date_conflict) return {"date_conflict", kDateConflictDetail};
  if (!published || page.date_confidence == htmlread::DateConfidence::kNone) {
    return {"missing_verified_date", kMissingDateDetail};
  }
  if (page.date_confidence == htmlread::DateConfidence::kLow) {
    return {"insufficient_date_confidence", kLowConfidenceDetail};
  }
  // Both ends are inside: with a 24-hour window ending at noon, a page dated noon the day before
  // passes and one dated a second earlier does not. Dates later than `now` are turned away as
  // well.
  if (*published < window.cutoff || *published > window.now) {
    return {"outside_freshness_window", kOutsideWindowDetail};
  }
  return {};
}

StorySource BuildSource(const candidate& hit, const fetch::Result& page, std::string excerpt,
                        const modeLimits& limits) {
  StorySource s;
  s.url = hit.url;
  s.canonical_url = page.canonical_url;
  s.source_domain = page.source_domain;
  s.registrable_domain = registrableDomain(page.source_domain);
  s.publisher = page.publisher;
  s.authors = limitedCopy(page.authors, limits.authors_per_source);
  s.authors_count = page.authors ? static_cast<int64_t>(page.authors->size()) : 0;
  // Compares the copy with the full count: under the standard limit of 4, a page with 6 authors
  // keeps 4, reports 6 and is marked truncated. With no authors it is 0 < 0, so false.
  s.authors_truncated = (s.authors ? static_cast<int64_t>(s.authors->size()) : 0) < s.authors_count;
  s.published_at = page.published_at;
  s.modified_at = page.modified_at;
  s.date_evidence = limitedCopy(page.date_evidence, limits.date_evidence_per_source);
  s.date_evidence_count = page.date_evidence ? static_cast<int64_t>(page.date_evidence->size()) : 0;
  s.date_evidence_truncated =
      (s.date_evidence ? static_cast<int64_t>(s.date_evidence->size()) : 0) < s.date_evidence_count;
  s.date_confidence = page.date_confidence;
  s.date_conflict = page.date_conflict;
  s.excerpt = std::move(excerpt);
  return s;
}

void Accept(const candidate& hit, const fetch::Result& page, dateutil::Instant published, const modeLimits& limits,
            storyTable& table) {
  // A hit without a cluster id is keyed by its URL; otherwise all such hits would merge into one
  // story under the empty key.
  std::string key = hit.title_cluster_id.empty() ? hit.url : hit.title_cluster_id;
  auto [it, created] = table.stories.try_emplace(key);
  Story& story = it->second;
  dateutil::Instant& latest = table.latest[key];
  if (created) {
    story.title = hit.title;
    story.title_cluster_id = key;
    story.published_at = page.published_at;
    latest = published;
    table.order.push_back(key);
  } else if (published > latest) {
    story.published_at = page.published_at;
    latest = published;
  }
  std::string excerpt;
  // The size before the push is this page's position, so with a limit of 2 the first two sources
  // get an excerpt and the third gets an empty one.
  if (static_cast<int64_t>(story.sources.size()) < limits.excerpt_sources_per_story) {
    excerpt = textutil::TruncateBoundary(page.content, limits.excerpt_characters).text;
  }
  story.sources.push_back(BuildSource(hit, page, std::move(excerpt), limits));
}

void RejectSources(const Story& story, const std::string& reason, const std::string& detail, Response& response) {
  for (const StorySource& source : story.sources) {
    RejectedCandidate r;
    r.title = story.title;
    r.url = source.url;
    r.source_domain = source.source_domain;
    r.published_at = source.published_at;
    r.reason = reason;
    r.detail = detail;
    response.rejected.push_back(std::move(r));
  }
}

}  // namespace

RejectedCandidate rejected(const search::Result& hit, std::string published_at, std::string reason,
                           std::string detail) {
  return RejectedCandidate{hit.title, hit.url, hit.source_domain, std::move(published_at), std::move(reason),
                           std::move(detail)};
}

void verifyPages(const std::vector<candidate>& candidates, const std::vector<fetchOutcome>& outcomes,
                 const freshnessWindow& window, const modeLimits& limits, Response& response, storyTable& table) {
  for (size_t i = 0; i < candidates.size() && i < outcomes.size(); ++i) {
    const candidate& hit = candidates[i];
    const fetchOutcome& outcome = outcomes[i];
    // A failed fetch leaves two records, one among the errors and one among the rejections.
    if (!outcome.error.ok()) {
      response.errors.push_back({"fetch", "", hit.url, outcome.error.message()});
      response.rejected.push_back(rejected(hit, "", "fetch_failed", outcome.error.message()));
      continue;
    }
    const fetch::Result& page = outcome.result;
    verdict v = JudgePage(page, window);
    if (v.reason != nullptr) {
      response.rejected.push_back(rejected(hit, page.published_at, v.reason, v.detail));
      continue;
    }
    Accept(hit, page, *page.published, limits, table);
  }
}

void admitStories(storyTable& table, int64_t max_stories, int64_t min_distinct_domains, Response& response) {
  int64_t admitted = 0;
  for (const std::string& key : table.order) {
    Story& story = table.stories.at(key);
    story.distinct_domains = countStoryDomains(story.sources);
    updateStoryCounts(story);
    // The domain test comes before the limit, so a story that falls short takes no slot. With a
    // limit of 1 and 2 domains required, stories of 1, 2 and 3 domains end as rejected for
    // domains, admitted, and rejected by story_limit; only the last marks the response truncated.
    if (story.distinct_domains < min_distinct_domains) {
      RejectSources(story, "insufficient_distinct_domains",
                    "story has " + std::to_string(story.distinct_domains) + " distinct domains; " +
                        std::to_string(min_distinct_domains) + " required",
                    response);
    } else if (admitted >= max_stories) {
      response.truncated = true;
      RejectSources(story, "story_limit", kStoryLimitDetail, response);
    } else {
      response.stories.push_back(std::move(story));
      ++admitted;
    }
  }
  response.distinct_domains = countResponseDomains(response.stories);
}

void updateStoryCounts(Story& story) {
  story.source_count = static_cast<int64_t>(story.sources.size());
  // Reset first, so a repeated call recounts instead of adding to the old number.
  story.excerpt_source_count = 0;
  for (const StorySource& source : story.sources) {
    if (!source.excerpt.empty()) ++story.excerpt_source_count;
  }
  story.excerpts_truncated = story.excerpt_source_count < story.source_count;
}

int64_t countStoryDomains(const std::vector<StorySource>& sources) {
  std::unordered_set<std::string> domains;
  for (const StorySource& source : sources) {
    std::string domain =
        source.registrable_domain.empty() ? registrableDomain(source.source_domain) : source.registrable_domain;
    // Sources without a domain are not counted, so a story made up of them has 0 domains and fails
    // even a minimum of 1.
    if (!domain.empty()) domains.insert(std::move(domain));
  }
  return static_cast<int64_t>(domains.size());
}

// A domain that appears in two stories counts once, so the result can be lower than the sum of the
// stories' own counts.
int64_t countResponseDomains(const std::vector<Story>& stories) {
  std::unordered_set<std::string> domains;
  for (const Story& story : stories) {
    for (const StorySource& source : story.sources) {
      if (!source.registrable_domain.empty()) domains.insert(source.registrable_domain);
    }
  }
  return static_cast<int64_t>(domains.size());
}

// Brings spellings of one site together: " News.Example.CO.UK. " becomes "news.example.co.uk" and
// then "example.co.uk". IP addresses return before the suffix lookup, which works on name labels
// and could cut an address apart.
std::string registrableDomain(std::string_view host) {
  std::string_view trimmed = unicode::TrimSpace(host);
  if (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string lower = unicode::ToLower(trimmed);
  if (lower.empty() || IsIPAddress(lower)) return lower;
  std::optional<std::string> domain = psl::RegistrableDomain(lower);
  return domain ? *domain : lower;
}

}  // namespace quorvel::research
