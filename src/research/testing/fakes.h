// Search hits, read pages and a clock for tests of the news workflow; the
// engines' fakes are the search and fetch modules' own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fetch/testing/fake_page_reader.h"
#include "research/research.h"
#include "search/testing/fake_searcher.h"

namespace quorvel::research::testing {

// A search hit as the search client gives it.
inline search::Result Hit(std::string title, std::string url, std::string cluster = "",
                          std::string source_domain = "") {
  search::Result r;
  r.title = std::move(title);
  r.url = std::move(url);
  r.title_cluster_id = std::move(cluster);
  r.source_domain = std::move(source_domain);
  return r;
}

// A read page dated `published_at` (its instant read as the page reader
// reads dates) with the given confidence; its source domain is `domain`, its
// content `content`.
inline fetch::Result Page(std::string published_at, std::string domain = "example.com",
                          htmlread::DateConfidence confidence = htmlread::DateConfidence::kHigh,
                          std::string content = "Story text.") {
  fetch::Result r;
  r.source_url = "https://" + domain + "/";
  r.final_url = *url::Parse(r.source_url);
  r.canonical_url = r.source_url;
  r.source_domain = std::move(domain);
  r.publisher = "Publisher";
  r.published = dateutil::Parse(published_at);
  r.published_at = std::move(published_at);
  r.date_confidence = confidence;
  r.content = std::move(content);
  return r;
}

// A clock that always reads `at`.
inline Runner::Clock FixedClock(dateutil::Instant at) {
  return [at] { return at; };
}

}  // namespace quorvel::research::testing
