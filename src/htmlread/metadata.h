// Page metadata: canonical address, publisher, authors and every publication
// or modification date a page states, with the date evidence ranked into a
// publication date, a modification date, a confidence word and a conflict
// flag.
//
// A metadataCollector belongs to one page and one thread; the free functions
// are pure. No walk recurses on the depth of the HTML tree or of a JSON-LD
// value.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "htmlread/page_metadata.h"
#include "url/url.h"

namespace quorvel::htmlread {

// JSON-LD scripts of more values than this (objects, arrays, members and
// elements) are not read: real ones hold a few hundred, and each value takes
// some eighty bytes once decoded, so a script of nothing but empty objects
// would take thirty times its text.
inline constexpr size_t kMaxJsonLdValues = 200000;

// One date value found on a page.
struct dateCandidate {
  std::string kind;       // "published" or "modified"
  std::string source;     // e.g. "meta[name=date]", "jsonld.NewsArticle.datePublished"
  std::string value;      // trimmed, never empty
  std::string parsedAt;   // canonical RFC 3339 UTC, empty when the value does not parse
  std::optional<dateutil::Instant> instant;  // what parsedAt prints
  int strength = 0;       // 3 structured article data, 2 meta names, 1 time elements
  int order = 0;          // position among the page's candidates, from 0
};

struct publishedDate {
  std::string date;                          // a parsedAt value, or empty
  std::optional<dateutil::Instant> instant;  // what `date` prints
  DateConfidence confidence = DateConfidence::kNone;
  bool conflict = false;
};

// The publication date: the strongest parseable "published" candidate, the
// first found among equals; "conflicting" when strength-3 sources disagree.
publishedDate selectPublishedDate(const std::vector<dateCandidate>& dates);

struct metadataCollector {
  explicit metadataCollector(url::Url base_url) : base(std::move(base_url)) {}

  url::Url base;
  std::string canonicalURL;
  std::string publisher;
  std::vector<std::string> authors;
  std::vector<dateCandidate> dates;
  int nextOrder = 0;

  // Records a candidate unless the trimmed value is empty.
  void addDate(std::string_view kind, std::string source, std::string_view value, int strength);
  // The record handed to the pipeline.
  PageMetadata result() const;

  // Walks `node` and its subtree in document order.
  void visitHTML(const GumboNode* node);
  void addMeta(const GumboNode* meta);
  // Reads one JSON-LD script; invalid JSON is ignored, and so is a script
  // of more than kMaxJsonLdValues values.
  void addJSONLD(std::string_view text);
  void visitJSONLD(const nlohmann::json& value);
  // Appends names not yet present (compared trimmed and lower-cased).
  void addAuthors(const std::vector<std::string>& names);
};

// "Article", "BlogPosting", "NewsArticle" or "Report" when an "@type" value
// names one (a vocabulary address counts by its last segment); else empty.
std::string jsonLDArticleType(const nlohmann::json& type);
// The strings of a value, nested arrays flattened; other values give none.
std::vector<std::string> stringValues(const nlohmann::json& value);
// Author names: strings, arrays of them, objects by their "name".
std::vector<std::string> authorNames(const nlohmann::json& value);
// The first of authorNames, trimmed; empty when there is none.
std::string firstName(const nlohmann::json& value);
// True when the lowered `rel` value holds `token` as one of its words.
bool relContains(std::string_view rel, std::string_view token);

// Decodes and parses `body` and collects its metadata. On a decoding failure
// ("EOF" for an empty body) the record is all empty, its confidence too.
base::Result<PageMetadata> extractHTMLMetadata(std::string_view body, std::string_view content_type,
                                               const url::Url& base);

// The metadata of an already parsed document.
PageMetadata metadataFromDocument(const GumboNode* document, const url::Url& base);

}  // namespace quorvel::htmlread
