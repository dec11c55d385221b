// What a page says about itself: canonical address, publisher, authors and
// publication-date evidence. Filled by the HTML metadata walk; every other
// media type gets the empty record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dateutil/dateutil.h"
#include "json/writer.h"

namespace quorvel::htmlread {

// How strongly a page's own metadata supports its publication date.
enum class DateConfidence {
  kNone,         // no parseable publication date
  kLow,          // only a time element's datetime
  kMedium,       // a meta name
  kHigh,         // structured article data or an article meta property
  kConflicting,  // strong sources disagree
};

// "none", "low", "medium", "high" or "conflicting", as documents write it.
const char* DateConfidenceName(DateConfidence confidence);

// One date value found on a page, as reported in "dateEvidence".
struct DateEvidence {
  std::string kind;       // "published" or "modified"
  std::string source;     // e.g. "meta[property=article:published_time]"
  std::string value;      // trimmed value as found
  std::string parsed_at;  // canonical RFC 3339 UTC, empty when unreadable
};

// {"kind", "source", "value", "parsedAt" (left out when empty)}.
void WriteJson(json::Writer& w, const DateEvidence& evidence);

struct PageMetadata {
  std::string canonical_url;
  std::string publisher;
  std::optional<std::vector<std::string>> authors;          // nullopt: none (null)
  std::string published_at;                        // printed form of `published`
  std::optional<dateutil::Instant> published;      // the chosen publication instant
  std::string modified_at;
  std::optional<std::vector<DateEvidence>> date_evidence;   // nullopt: none (null)
  DateConfidence date_confidence = DateConfidence::kNone;
  bool date_conflict = false;
};

}  // namespace quorvel::htmlread
