// The MCP tool server: the announced identity, the tools' descriptions and
// input schemas, and the handlers that turn engine outcomes into tool results.
#pragma once

#include <memory>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"
#include "fetch/result.h"
#include "mcp/server.h"
#include "search/search.h"

namespace quorvel::server {

inline constexpr char kName[] = "zentu-quorvel";
inline constexpr char kVersion[] = "1.1.0";

// The search engine as the server sees it.
class Searcher {
 public:
  virtual ~Searcher() = default;
  virtual base::Result<search::Response> Search(const base::CancelToken& cancel,
                                                const search::Params& params) const = 0;
};

// The page reader as the server sees it: one read of `url` as `options` ask.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual base::Result<fetch::Result> Fetch(const base::CancelToken& cancel, std::string_view url,
                                            const fetch::Options& options) const = 0;
};

// The MCP server with web_search, web_fetch and web_news_research registered,
// bound to the two engines (shared, immutable, used concurrently; the research
// workflow runs over both). Cannot fail. A null engine makes every call of its
// tool fail with a tool error (in research: every search or read).
std::unique_ptr<mcp::Server> New(std::shared_ptr<const Searcher> searcher,
                                 std::shared_ptr<const Fetcher> fetcher);

}  // namespace quorvel::server
