// The SearXNG search client: one page of results from SearXNG's JSON search
// interface, cleaned, normalised, de-duplicated, filtered by index date and
// kept under a fixed encoded size.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "http/client.h"
#include "json/writer.h"
#include "url/url.h"

namespace quorvel::search {

// One request; a zero field means the caller gave none.
struct Params {
  std::string query;
  int64_t max_results = 0;  // 0: the client's default
  std::string language;
  int64_t page = 0;         // 0: page 1
  std::string time_range;   // "day", "month", "year" or empty
  std::string category;     // "general", "news" or empty
  std::string published_after;   // RFC 3339 exclusive lower bound, or empty
  std::string published_before;  // RFC 3339 exclusive upper bound, or empty
  bool require_published_date = false;
};

// One hit. Members marked "omitted when empty" are left out of the JSON when
// empty or absent.
struct Result {
  int64_t rank = 0;
  std::string title;
  std::string url;                 // the normalised address
  std::string snippet;             // omitted when empty
  std::vector<std::string> engines;  // omitted when empty
  std::optional<double> score;     // omitted when absent
  std::string published_date;      // omitted when empty
  std::string source_domain;
  std::string published_at;        // omitted when empty
  std::string published_at_source;  // omitted when empty
  bool date_verified = false;
  std::string title_cluster_id;
};

struct EngineDiagnostic {
  std::string engine;  // always written
  std::string error;   // omitted when empty
};

struct AppliedFreshness {
  std::string time_range;        // omitted when empty
  std::string published_after;   // omitted when empty
  std::string published_before;  // omitted when empty
  bool require_published_date = false;
};

inline constexpr char kNotice[] =
    "Search snippets and SearXNG publishedDate values are unverified leads, not page evidence. "
    "Fetch the page or use web_news_research to verify freshness.";

// The web_search document.
struct Response {
  std::string notice;
  std::string query;
  std::vector<Result> results;  // never null
  int64_t raw_result_count = 0;
  int64_t result_count = 0;
  int64_t structured_result_count = 0;
  bool empty = false;
  // Absent (null) when SearXNG gave no diagnostics.
  std::optional<std::vector<EngineDiagnostic>> unresponsive_engines;
  int64_t elapsed_ms = 0;
  std::string retrieved_at;
  AppliedFreshness freshness;
  bool truncated = false;
  int64_t returned_characters = 0;
  int64_t approximate_tokens = 0;
};

void WriteJson(json::Writer& w, const EngineDiagnostic& diagnostic);
void WriteJson(json::Writer& w, const AppliedFreshness& freshness);
void WriteJson(json::Writer& w, const Result& result);
void WriteJson(json::Writer& w, const Response& response);

inline constexpr int64_t kMaxResultsLimit = 20;
inline constexpr int64_t kMaxPage = 50;
inline constexpr char kDayRange[] = "day";
inline constexpr char kMonthRange[] = "month";
inline constexpr char kYearRange[] = "year";
inline constexpr const char* kTimeRanges[] = {kDayRange, kMonthRange, kYearRange};
inline constexpr char kGeneralCategory[] = "general";
inline constexpr char kNewsCategory[] = "news";
inline constexpr const char* kCategories[] = {kGeneralCategory, kNewsCategory};
inline constexpr int64_t kMaxOutputSize = 32768;      // bytes of encoded JSON
inline constexpr int64_t kMaxBodyBytes = 4194304;     // SearXNG answer, after decoding
inline constexpr int64_t kSnippetLimit = 700;         // code points
// SearXNG's own words on a refused request, as much as a message quotes.
inline constexpr int64_t kMaxRefusalChars = 200;      // code points
// Where the password of a SearXNG behind basic authentication comes from (the
// user name is -searxng-user): the environment, never the command line,
// which every user of the machine can read.
inline constexpr char kPasswordVariable[] = "QUORVEL_SEARXNG_PASSWORD";

// The search engine as its users hold it: one page of results for `params`.
// Implementations are immutable and serve concurrent calls. On error the
// response must not be used.
class Searcher {
 public:
  virtual ~Searcher() = default;
  virtual base::Result<Response> Search(const base::CancelToken& cancel, const Params& params) const = 0;
};

// The SearXNG client. Immutable after New; Search may run on many threads.
class Client final : public Searcher {
 public:
  base::Result<Response> Search(const base::CancelToken& cancel, const Params& params) const override;

 private:
  friend base::Result<std::shared_ptr<const Client>> New(url::Url, std::shared_ptr<const http::Client>, int64_t);
  Client() = default;

  url::Url base_url_;                               // without trailing slashes
  std::shared_ptr<const http::Client> http_client_;  // shared, with the configured timeout
  int64_t default_limit_ = 0;                       // 1 to 20
  int64_t max_output_size_ = kMaxOutputSize;
};

// A client of the SearXNG instance at `base_url`, which must be an http or
// https address with a host and without credentials, query or fragment
// (config::Validate makes sure of it); its trailing slashes are dropped.
// Checks the default count ("default max results must be between 1 and
// 20") and the client ("HTTP client is required").
base::Result<std::shared_ptr<const Client>> New(url::Url base_url,
                                                std::shared_ptr<const http::Client> http_client,
                                                int64_t default_limit);

}  // namespace quorvel::search
