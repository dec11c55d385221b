// The page reader's options and its answer document (the web_fetch result).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "htmlread/page_metadata.h"
#include "json/writer.h"
#include "url/url.h"

namespace quorvel::fetch {

struct Options {
  std::string query;           // focus question; empty for none
  int64_t max_characters = 0;  // 0: not given
  bool metadata_only = false;
};

// Members are written in this order; those marked "omitted when empty" are
// left out when empty or zero.
struct Result {
  std::string notice;
  std::string source_url;
  url::Url final_url;  // written in its printed form
  std::string content_type;
  std::string title;                     // omitted when empty
  std::string content;
  bool truncated = false;
  std::string selection_mode;
  std::string query;                     // omitted when empty
  std::vector<int64_t> pdf_pages;        // omitted when empty
  int64_t returned_characters = 0;
  int64_t returned_bytes = 0;
  int64_t approximate_tokens = 0;
  int64_t extracted_characters = 0;
  int64_t selected_chunks = 0;           // omitted when zero
  int64_t applied_max_characters = 0;
  std::string canonical_url;
  std::string source_domain;
  std::string publisher;
  std::optional<std::vector<std::string>> authors;
  std::string published_at;                    // printed form of `published`
  std::optional<dateutil::Instant> published;  // not written: the instant itself, for the news workflow
  std::string modified_at;
  std::optional<std::vector<htmlread::DateEvidence>> date_evidence;
  htmlread::DateConfidence date_confidence = htmlread::DateConfidence::kNone;
  bool date_conflict = false;
  std::string retrieved_at;
};

void WriteJson(json::Writer& w, const Result& result);

}  // namespace quorvel::fetch
