// The input shape of web_news_research (descriptions left out), for tests,
// fuzz targets and benchmarks of the MCP layer until the server module
// builds that tool's schema; the search and fetch schemas come from the
// server module itself (server/tools.h).
#pragma once

#include <nlohmann/json.hpp>

namespace quorvel::mcp::testing {

inline nlohmann::ordered_json ResearchSchema() {
  return nlohmann::ordered_json::parse(R"({
    "type": "object",
    "properties": {
      "queries": {"type": "array", "items": {"type": "string", "minLength": 1},
                  "minItems": 1, "maxItems": 4},
      "freshness_hours": {"type": "integer", "minimum": 1, "maximum": 168},
      "max_stories": {"type": "integer", "minimum": 1, "maximum": 10},
      "max_candidates": {"type": "integer", "minimum": 1, "maximum": 40},
      "language": {"type": "string", "minLength": 1, "maxLength": 35},
      "min_distinct_domains": {"type": "integer", "minimum": 1, "maximum": 3},
      "response_mode": {"type": "string", "enum": ["standard", "deep"]}
    },
    "required": ["queries", "freshness_hours"],
    "additionalProperties": false
  })");
}

}  // namespace quorvel::mcp::testing
