// The MCP tool server: the announced identity, the tools' descriptions and
// input schemas, and the handlers that turn engine outcomes into tool results.
#pragma once

#include <memory>

#include "fetch/page_reader.h"
#include "mcp/server.h"
#include "search/search.h"

namespace quorvel::server {

inline constexpr char kName[] = "zentu-quorvel";
inline constexpr char kVersion[] = "1.1.0";

// The MCP server with web_search, web_fetch and web_news_research registered,
// bound to the two engines, which must not be null (shared, immutable, used
// concurrently; the research workflow runs over both). Cannot fail.
std::unique_ptr<mcp::Server> New(std::shared_ptr<const search::Searcher> searcher,
                                 std::shared_ptr<const fetch::PageReader> reader);

}  // namespace quorvel::server
