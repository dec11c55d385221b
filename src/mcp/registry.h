// What a Server holds once its tools are registered, for the protocol core
// in mcp/session.cpp; nothing outside mcp includes it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/status.h"
#include "mcp/schema.h"
#include "mcp/server.h"

namespace quorvel::mcp {

struct RegisteredTool {
  Tool tool;
  std::optional<Schema> schema;  // empty when compiling failed
  base::Status schema_error;
};

// Fixed once serving starts: sessions only read it.
struct Server::Impl {
  Implementation implementation;
  std::map<std::string, RegisteredTool> tools;  // sorted by name
  std::function<void()> after_initialize;       // may be empty
};

}  // namespace quorvel::mcp
