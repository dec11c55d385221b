// What a page says about itself: canonical address, publisher, authors and
// publication-date evidence. Filled by the HTML metadata walk; every other
// media type gets the empty record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::htmlread {

// One date value found on a page, as reported in "dateEvidence".
struct DateEvidence {
  std::string kind;       // "published" or "modified"
  std::string source;     // e.g. "meta[property=article:published_time]"
  std::string value;      // trimmed value as found
  std::string parsed_at;  // canonical RFC 3339 UTC, empty when unreadable
};

struct PageMetadata {
  std::string canonical_url;
  std::string publisher;
  std::optional<std::vector<std::string>> authors;          // nullopt: none (null)
  std::string published_at;
  std::string modified_at;
  std::optional<std::vector<DateEvidence>> date_evidence;   // nullopt: none (null)
  std::string date_confidence = "none";  // high, medium, low, none, conflicting
  bool date_conflict = false;
};

}  // namespace quorvel::htmlread
