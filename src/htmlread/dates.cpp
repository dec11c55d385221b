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

void WriteJson(json::Writer& w, const DateEvidence& evidence) {
  w.BeginObject();
  json::WriteText(w, "kind", evidence.kind);
  json::WriteText(w, "source", evidence.source);
  json::WriteText(w, "value", evidence.value);
  json::WriteOptionalText(w, "parsedAt", evidence.parsed_at);
  w.EndObject();
}

const char* DateConfidenceName(DateConfidence confidence) {
  switch (confidence) {
    case DateConfidence::kLow:
      return "low";
    case DateConfidence::kMedium:
      return "medium";
    case DateConfidence::kHigh:
      return "high";
    case DateConfidence::kConflicting:
      return "conflicting";
    case DateConfidence::kNone:
      break;
  }
  return "none";
}

void metadataCollector::addDate(std::string_view kind, std::string source, std::string_view value,
                                int strength) {
  std::string_view trimmed = unicode::TrimSpace(value);
  if (trimmed.empty()) return;
  dateCandidate d;
  d.kind = std::string(kind);
  d.source = std::move(source);
  d.value = std::string(trimmed);
  d.instant = dateutil::Parse(trimmed);
  if (d.instant) d.parsedAt = dateutil::Format(*d.instant);
  d.strength = strength;
  d.order = nextOrder++;
  dates.push_back(std::move(d));
}

publishedDate selectPublishedDate(const std::vector<dateCandidate>& dates) {
  const dateCandidate* chosen = Strongest(dates, "published");
  if (chosen == nullptr) return {};
  std::set<std::string_view> strong;
  for (const dateCandidate& d : dates) {
    if (d.kind == "published" && d.strength >= 3 && !d.parsedAt.empty()) strong.insert(d.parsedAt);
  }
  if (strong.size() > 1) return {chosen->parsedAt, chosen->instant, DateConfidence::kConflicting, true};
  DateConfidence confidence = chosen->strength >= 3   ? DateConfidence::kHigh
                              : chosen->strength == 2 ? DateConfidence::kMedium
                                                      : DateConfidence::kLow;
  return {chosen->parsedAt, chosen->instant, confidence, false};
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
  m.published = published.instant;
  m.date_confidence = published.confidence;
  m.date_conflict = published.conflict;
  if (const dateCandidate* modified = Strongest(dates, "modified")) m.modified_at = modified->parsedAt;
  return m;
}

}  // namespace quorvel::htmlread
