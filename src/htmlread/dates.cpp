// Publication-date evidence: recording candidates and ranking them.
#include <set>

#include "dateutil/dateutil.h"
#include "htmlread/metadata.h"
#include "unicode/unicode.h"

namespace quorvel::htmlread {
namespace {

// The candidate of `kind` with a parseable value and the highest strength,
// the first found among equals; nullptr when there is none.
const dateCandidate* Strongest(const std::vector<dateCandidate>& dates, std::string_view kind) {
  const dateCandidate* best = nullptr;
  for (const dateCandidate& d : dates) {
    if (d.kind != kind || d.parsedAt.empty()) continue;
    if (best == nullptr || d.strength > best->strength ||
        (d.strength == best->strength && d.order < best->order)) {
      best = &d;
    }
  }
  return best;
}

}  // namespace

void metadataCollector::addDate(std::string_view kind, std::string source, std::string_view value,
                                int strength) {
  std::string_view trimmed = unicode::TrimSpace(value);
  if (trimmed.empty()) return;
  dateCandidate d;
  d.kind = std::string(kind);
  d.source = std::move(source);
  d.value = std::string(trimmed);
  if (auto instant = dateutil::Parse(trimmed)) d.parsedAt = dateutil::Format(*instant);
  d.strength = strength;
  d.order = nextOrder++;
  dates.push_back(std::move(d));
}

publishedDate selectPublishedDate(const std::vector<dateCandidate>& dates) {
  const dateCandidate* chosen = Strongest(dates, "published");
  if (chosen == nullptr) return {"", "none", false};
  std::set<std::string_view> strong;
  for (const dateCandidate& d : dates) {
    if (d.kind == "published" && d.strength >= 3 && !d.parsedAt.empty()) strong.insert(d.parsedAt);
  }
  if (strong.size() > 1) return {chosen->parsedAt, "conflicting", true};
  const char* word = chosen->strength >= 3 ? "high" : chosen->strength == 2 ? "medium" : "low";
  return {chosen->parsedAt, word, false};
}

PageMetadata metadataCollector::result() const {
  PageMetadata m;
  m.canonical_url = canonicalURL;
  m.publisher = publisher;
  if (!authors.empty()) m.authors = authors;
  if (!dates.empty()) {
    std::vector<DateEvidence> evidence;
    evidence.reserve(dates.size());
    for (const dateCandidate& d : dates) evidence.push_back({d.kind, d.source, d.value, d.parsedAt});
    m.date_evidence = std::move(evidence);
  }
  publishedDate published = selectPublishedDate(dates);
  m.published_at = published.date;
  m.date_confidence = published.confidence;
  m.date_conflict = published.conflict;
  if (const dateCandidate* modified = Strongest(dates, "modified")) m.modified_at = modified->parsedAt;
  return m;
}

}  // namespace quorvel::htmlread
