// The tools of the server, apart from mcp::Server so that tests can call the
// handlers directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "mcp/server.h"
#include "research/research.h"
#include "server/server.h"

namespace quorvel::server {

extern const char kInstructions[];
extern const char kSearchDescription[];
extern const char kFetchDescription[];
extern const char kResearchDescription[];
extern const char kSearchTitle[];
extern const char kFetchTitle[];
extern const char kResearchTitle[];

// The hints every tool of this server carries: it only reads, and what it
// reads is the open web.
inline constexpr mcp::ToolAnnotations kWebReadAnnotations{
    .read_only = true, .destructive = false, .idempotent = true, .open_world = true};

// Bounds that only the input schemas state; every other bound in them is the
// engine's own constant.
inline constexpr int64_t kMaxLanguageLength = 35;     // code points
inline constexpr int64_t kMaxFetchQueryLength = 1000;  // code points

// Input schemas, built once on first use and only read afterwards.
const nlohmann::ordered_json& SearchInputSchema();
const nlohmann::ordered_json& FetchInputSchema();
const nlohmann::ordered_json& ResearchInputSchema();

// web_search arguments; an absent property leaves the zero value.
struct searchInput {
  std::string query;
  int64_t max_results = 0;
  std::string language;
  int64_t page = 0;
  std::string time_range;
  std::string category;
  std::string published_after;
  std::string published_before;
  bool require_published_date = false;
};

// web_fetch arguments; max_chars absent is distinct from any number.
struct fetchInput {
  std::string url;
  std::string query;
  std::optional<int64_t> max_chars;
  bool metadata_only = false;
};

// web_news_research arguments; the fields of research::Request, in its
// order. An absent property leaves 0 or empty, which asks for the default.
struct researchInput {
  std::vector<std::string> queries;
  int64_t freshness_hours = 0;
  int64_t max_stories = 0;
  int64_t max_candidates = 0;
  std::string language;
  int64_t min_distinct_domains = 0;
  std::string response_mode;
};

// Decode validated arguments; a failure's message is the decoder's.
base::Result<searchInput> DecodeSearchInput(const nlohmann::json& arguments);
base::Result<fetchInput> DecodeFetchInput(const nlohmann::json& arguments);
base::Result<researchInput> DecodeResearchInput(const nlohmann::json& arguments);

// A success: the value's JSON as the single text.
template <typename T>
mcp::ToolResult textResult(const T& value) {
  json::Writer w;
  WriteJson(w, value);
  if (!w.error().empty()) return {"could not encode tool result: " + w.error(), true};
  return {w.Take(), false};
}

// A failure: `message` as the single text, flagged as an error.
mcp::ToolResult toolError(std::string message);

// The tools in registration order: web_search, web_fetch, web_news_research
// (bound to a research Runner over the same searcher and fetcher).
std::vector<mcp::Tool> Tools(std::shared_ptr<const Searcher> searcher, std::shared_ptr<const Fetcher> fetcher);

}  // namespace quorvel::server
