// A Model Context Protocol server over newline-delimited JSON-RPC 2.0 on a
// pair of file descriptors (stdin/stdout in production).
//
// The initialize request is answered in order; every other request runs
// concurrently with further reading. Tool arguments are validated against the
// tool's input schema before its handler runs. notifications/cancelled
// cancels the token of the named call.
//
// Threading: each request other than initialize runs on a thread of its own,
// so handlers run concurrently with each other and must only share immutable
// state. A handler's token is cancelled when the client sends
// notifications/cancelled for its request id (the call then gets no reply,
// as MCP recommends) and when input ends or serving fails (the reply is still
// written at a clean end of input if it can be). Serve returns only after
// every handler has returned, so a handler that ignores its token delays the
// end of serving until it finishes.
//
// Protocol decisions: valid JSON that is not a JSON-RPC 2.0 message (wrong or
// missing "jsonrpc", a non-object, a batch array, a bad id, nesting deeper
// than kMaxNestingDepth) is answered with error -32600, echoing the id when
// it is a string or a number and null otherwise; replies from the client are
// ignored; unknown notifications are ignored; unknown methods get -32601.
// Requests are served before initialize as after it. Ids are echoed exactly
// as sent. When kMaxConcurrentRequests requests are running, a further one
// is answered at once with error -32000.
#pragma once

#include <cstddef>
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

  // Requests running at once before further ones are refused.
  static constexpr size_t kMaxConcurrentRequests = 1000;

  // Registers a tool (replacing one of the same name); call before Serve,
  // never while serving. tools/list sorts by name. The input schema must use
  // only the keywords mcp/schema.h supports; otherwise Serve fails at once.
  void AddTool(Tool tool);

  // Runs `hook` once per Serve, on the reading thread, right after the reply
  // to the first initialize request is written: a place to start work that
  // should not delay that reply. Call before Serve.
  void AfterInitialize(std::function<void()> hook);

  // Serves until end of input (ok, after cancelling and awaiting running
  // calls) or until a read failure, undecodable input, a message longer than
  // kMaxMessageBytes or a write failure (an error whose message describes
  // it). Writes only protocol lines to out_fd. The process must ignore
  // SIGPIPE, so that a closed output shows as a write failure.
  base::Status Serve(int in_fd, int out_fd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::mcp
