#include "server/server.h"

#include "server/tools.h"

namespace quorvel::server {

std::unique_ptr<mcp::Server> New(std::shared_ptr<const Searcher> searcher, std::shared_ptr<const Fetcher> fetcher) {
  auto server = std::make_unique<mcp::Server>(mcp::Implementation{kName, kVersion, kInstructions});
  for (mcp::Tool& tool : Tools(std::move(searcher), std::move(fetcher))) server->AddTool(std::move(tool));
  return server;
}

}  // namespace quorvel::server
