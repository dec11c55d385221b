#include "mcp/testing/schemas.h"

namespace quorvel::mcp::testing {
namespace {

using nlohmann::ordered_json;

const ordered_json* Parse(const char* text) { return new ordered_json(ordered_json::parse(text)); }

}  // namespace

const ordered_json& SearchShapedSchema() {
  static const ordered_json* const schema = Parse(R"({
    "type": "object",
    "properties": {
      "query": {"type": "string", "minLength": 1, "description": "What to search for."},
      "max_results": {"type": "integer", "minimum": 1, "maximum": 20},
      "language": {"type": "string", "minLength": 1, "maxLength": 35},
      "page": {"type": "integer", "minimum": 1, "maximum": 50},
      "time_range": {"type": "string", "enum": ["day", "month", "year"]},
      "category": {"type": "string", "enum": ["general", "news"]},
      "published_after": {"type": "string", "format": "date-time"},
      "published_before": {"type": "string", "format": "date-time"},
      "require_published_date": {"type": "boolean"}
    },
    "required": ["query"],
    "additionalProperties": false
  })");
  return *schema;
}

const ordered_json& FetchShapedSchema() {
  static const ordered_json* const schema = Parse(R"({
    "type": "object",
    "properties": {
      "url": {"type": "string", "minLength": 1},
      "query": {"type": "string", "minLength": 1, "maxLength": 1000},
      "max_chars": {"type": "integer", "minimum": 256, "maximum": 48000},
      "metadata_only": {"type": "boolean"}
    },
    "required": ["url"],
    "additionalProperties": false
  })");
  return *schema;
}

const ordered_json& ResearchShapedSchema() {
  static const ordered_json* const schema = Parse(R"({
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
  return *schema;
}

}  // namespace quorvel::mcp::testing
