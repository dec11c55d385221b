// The tools of the server, apart from mcp::Server so that tests can call the
// handlers directly.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "fetch/page_reader.h"
#include "mcp/server.h"
#include "research/research.h"
#include "search/search.h"
#include "server/server.h"

namespace quorvel::server {

inline constexpr char kSearchToolName[] = "web_search";
inline constexpr char kFetchToolName[] = "web_fetch";
inline constexpr char kResearchToolName[] = "web_news_research";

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

// The single text of a failed call begins with its tool's prefix.
inline constexpr char kSearchFailurePrefix[] = "web_search temporarily failed: ";
inline constexpr char kFetchFailurePrefix[] = "web_fetch failed: ";
inline constexpr char kResearchFailurePrefix[] = "web_news_research failed: ";

// One web_fetch call: the address and the reader's options.
struct FetchCall {
  std::string url;
  fetch::Options options;
};

// Decode validated arguments straight into the engines' requests; an absent
// or null property leaves the request's zero value (which asks for the
// default). A failure's message names the member and the type it wanted.
base::Result<search::Params> DecodeSearchParams(const nlohmann::json& arguments);
base::Result<FetchCall> DecodeFetchCall(const nlohmann::json& arguments);
base::Result<research::Request> DecodeResearchRequest(const nlohmann::json& arguments);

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
// (bound to a research Runner over the same two engines, which must not be
// null).
std::vector<mcp::Tool> Tools(std::shared_ptr<const search::Searcher> searcher,
                             std::shared_ptr<const fetch::PageReader> reader);

}  // namespace quorvel::server
