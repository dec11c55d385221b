/*
 * Assembles the MCP server: creates it with its announced identity and instructions, then
 * registers the tools in the order in which Tools returns them.
 */
#include "server/server.h"

#include "server/tools.h"

namespace quorvel::server {

std::unique_ptr<mcp::Server> New(std::shared_ptr<const search::Searcher> searcher,
                                 std::shared_ptr<const fetch::PageReader> reader) {
  auto server = std::make_unique<mcp::Server>(mcp::Implementation{kName, kVersion, kInstructions});
  for (mcp::Tool& tool : Tools(std::move(searcher), std::move(reader))) server->AddTool(std::move(tool));
  return server;
}

}  // namespace quorvel::server
