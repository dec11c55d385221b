// The steps of Client::Search between the request and the answer, apart so
// that tests and the fuzz target can drive them without a network.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "dateutil/dateutil.h"
#include "search/search.h"
#include "url/url.h"

namespace quorvel::search {

// A request after validation and defaulting.
struct validatedParams {
  std::string query;  // trimmed
  int64_t limit = 0;
  int64_t page = 1;
  std::string language;
  std::string time_range;
  std::string category;
  std::optional<dateutil::Instant> published_after;
  std::optional<dateutil::Instant> published_before;
  bool require_published_date = false;
};

// Checks and defaults `params`; the first failure wins.
base::Result<validatedParams> validateParams(const Params& params, int64_t default_limit);
// The two optional RFC 3339 bounds, read and ordered.
base::Status validateDateBounds(const Params& params, validatedParams* out);
// The SearXNG request address: base path + "/search", sorted form query.
url::Url requestURL(const url::Url& base, const validatedParams& params);
// Decodes SearXNG's body and builds the document within `max_output_size`
// bytes of JSON.
base::Result<Response> buildResponse(std::string_view body, const validatedParams& params,
                                     std::chrono::steady_clock::time_point start,
                                     int64_t max_output_size);
// The document's JSON encoding, as every tool result is written.
std::string encodeResponse(const Response& response);
// Counts of the returned hits: result_count, resultCount, returned_characters,
// approximate_tokens.
void populateMetadata(Response& response);
// "empty", "elapsedMs" since `start` and "retrievedAt".
void finishResponse(Response& response, std::chrono::steady_clock::time_point start);

}  // namespace quorvel::search
