// Test helper: tool input schemas shaped like the server's three tools (a
// search, a page fetch, a news research), written out here so that mcp's
// tests, fuzz targets and benchmark exercise every keyword the real tools
// use without depending on the server module. Built once, never changed.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvel::mcp::testing {

// "query" (required, minLength 1), "max_results" (integer 1..20),
// "language" (minLength 1, maxLength 35), "page" (integer 1..50),
// "time_range" (enum day/month/year), "category" (enum general/news),
// "published_after"/"published_before" (format date-time),
// "require_published_date" (boolean); no other properties.
const nlohmann::ordered_json& SearchShapedSchema();
// "url" (required, minLength 1), "query" (minLength 1, maxLength 1000),
// "max_chars" (integer 256..48000), "metadata_only" (boolean).
const nlohmann::ordered_json& FetchShapedSchema();
// "queries" (required array of 1..4 strings of minLength 1),
// "freshness_hours" (required integer 1..168), "max_stories" (1..10),
// "max_candidates" (1..40), "language", "min_distinct_domains" (1..3),
// "response_mode" (enum standard/deep).
const nlohmann::ordered_json& ResearchShapedSchema();

}  // namespace quorvel::mcp::testing
