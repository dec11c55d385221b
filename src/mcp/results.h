// The result objects the protocol core sends, as encoded JSON (the "result"
// member of a reply, without the reply around it). `modern` is the server's
// identity for a stateless-era request, whose results end with resultType and
// _meta, and null in the handshake era.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/registry.h"
#include "mcp/server.h"

namespace quorvel::mcp {

// The initialize result for the negotiated `version`.
std::string EncodeInitializeResult(const Implementation& server, std::string_view version);
// The server/discover result.
std::string EncodeDiscoverResult(const Implementation& server);
// The tools/list result: every tool in name order, its schema as registered.
std::string EncodeToolsList(const std::map<std::string, RegisteredTool>& tools,
                            const Implementation* modern);
// A tools/call result with the tool's single text content.
std::string EncodeToolResult(const ToolResult& r, const Implementation* modern);
// The data of the -32022 error: the supported and the requested revision.
std::string EncodeUnsupportedVersionData(std::string_view requested);
// The progress token of a tools/call's params as encoded JSON, or empty when
// the request carried none (or one that is neither a string nor an integer).
std::string ProgressToken(const nlohmann::json& params);

}  // namespace quorvel::mcp
