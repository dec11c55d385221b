// A Model Context Protocol server over newline-delimited JSON-RPC 2.0 on a
// pair of file descriptors (stdin/stdout in production).
//
// The initialize request is answered in order; every other request runs
// concurrently with further reading. Tool arguments are validated against the
// tool's input schema before its handler runs. notifications/cancelled
// cancels the token of the named call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/cancel.h"
#include "base/status.h"

namespace quorvel::mcp {

// The single text content of a tools/call result.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

// Called with validated arguments (an object; {} when the call gave none).
using ToolHandler =
    std::function<ToolResult(const base::CancelToken& cancel, const nlohmann::json& arguments)>;

struct Tool {
  std::string name;
  std::string description;
  nlohmann::ordered_json input_schema;  // printed in tools/list as given
  ToolHandler handler;
};

struct Implementation {
  std::string name;
  std::string version;
  std::string instructions;
};

class Server {
 public:
  explicit Server(Implementation implementation);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a tool; call before Serve. tools/list sorts by name.
  void AddTool(Tool tool);

  // Serves until end of input (ok, after cancelling and awaiting running
  // calls) or until a read failure, undecodable input or a write failure
  // (an error whose message describes it).
  base::Status Serve(int in_fd, int out_fd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::mcp
