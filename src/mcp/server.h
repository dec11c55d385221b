// A Model Context Protocol server over newline-delimited JSON-RPC 2.0 on a
// pair of file descriptors (stdin/stdout in production).
//
// The initialize and server/discover requests are answered in order; every
// other request runs concurrently with further reading. Tool arguments are validated against the
// tool's input schema before its handler runs. notifications/cancelled
// cancels the token of the named call.
//
// Two eras are served side by side in one process:
// - The handshake era (revisions 2024-11-05 to 2025-11-25): initialize
//   negotiates a revision for the rest of the process. A process that
//   negotiated 2025-03-26 accepts JSON-RPC batches (arrays of requests and
//   notifications, answered with one array of the replies, or nothing when
//   no element asks for a reply); its elements run like lines of their own,
//   concurrently and cancellable, except that initialize may not be one.
//   Under any other revision, and before initialize, a batch is an invalid
//   request.
// - The stateless era (2026-07-28): a request whose params._meta carries
//   io.modelcontextprotocol/protocolVersion or .../clientCapabilities, and
//   every server/discover, stands on its own. Both members are required
//   (-32602 otherwise), the version must be one of kModernVersions (-32022
//   with the supported and requested versions otherwise), and only
//   server/discover, tools/list and tools/call exist (-32601 for the rest,
//   initialize and ping included). Results carry resultType "complete" and the
//   server's identity in _meta; discover and tools/list carry cache hints.
//   Such requests leave the handshake era's state alone.
//
// Threading: each request other than those two runs on a thread of its own,
// so handlers run concurrently with each other and must only share immutable
// state. A handler's token is cancelled when the client sends
// notifications/cancelled for its request id (the call then gets no reply,
// as MCP recommends) and when input ends or serving fails (the reply is still
// written at a clean end of input if it can be). Serve returns only after
// every handler has returned, so a handler that ignores its token delays the
// end of serving until it finishes.
//
// Protocol decisions: valid JSON that is not a JSON-RPC 2.0 message (wrong or
// missing "jsonrpc", a non-object, a batch where none is accepted, a bad id,
// nesting deeper than kMaxNestingDepth) is answered with error -32600,
// echoing the id when it is a string or a number and null otherwise; replies
// from the client are ignored; unknown notifications are ignored; unknown
// methods get -32601. Requests are served before initialize as after it. Ids
// are echoed exactly as sent. When kMaxConcurrentRequests requests are
// running, a further one is answered at once with error -32000.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// What a tool does to its world, as hints for hosts that list tools and
// decide which calls need the user's approval.
struct ToolAnnotations {
  bool read_only = false;   // readOnlyHint: changes nothing
  bool destructive = true;  // destructiveHint: may destroy what it changes
  bool idempotent = false;  // idempotentHint: repeating a call changes no more
  bool open_world = true;   // openWorldHint: reaches entities beyond the host
};

// The progress of one tools/call, told to the client as
// notifications/progress when the request carried params._meta.progressToken
// (a string or an integer). Without a token it sends nothing. Thread-safe.
class Progress {
 public:
  // A reporter that sends nothing.
  Progress() = default;
  // A reporter for the token `token_json` (encoded JSON) that hands each
  // notification line to `send`; it stops when `cancel` fires or at Close.
  Progress(std::string token_json, std::function<void(const std::string& line)> send,
           base::CancelToken cancel);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Whether the client asked for progress.
  bool wanted() const { return !token_json_.empty(); }
  // Sends one notification: `progress`, `total` when above 0, `message` when
  // not empty. Dropped unless `progress` exceeds the last one sent, so the
  // client sees a strictly increasing series.
  void Report(int64_t progress, int64_t total, std::string_view message);
  // Nothing more is sent; the framework calls it before the call's reply.
  void Close();

 private:
  std::string token_json_;
  std::function<void(const std::string&)> send_;
  base::CancelToken cancel_;
  std::mutex mu_;
  bool closed_ = false;       // guarded by mu_
  int64_t last_ = INT64_MIN;  // guarded by mu_
};

// A handler that may report progress while it runs.
using ProgressToolHandler = std::function<ToolResult(
    const base::CancelToken& cancel, const nlohmann::json& arguments, Progress& progress)>;

struct Tool {
  std::string name;
  std::string description;
  nlohmann::ordered_json input_schema;  // printed in tools/list as given
  ToolHandler handler;
  std::string title{};                         // display name; none when empty
  std::optional<ToolAnnotations> annotations{};  // none when absent
  ProgressToolHandler progress_handler{};        // used instead of handler when set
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
  // Handshake-era revisions, oldest first; initialize offers the last when the
  // client asks for one it does not know.
  static constexpr const char* kHandshakeVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                       "2025-11-25"};
  // The one handshake-era revision that has JSON-RPC batches.
  static constexpr const char* kBatchVersion = "2025-03-26";
  // Stateless-era revisions, as server/discover lists them.
  static constexpr const char* kModernVersions[] = {"2026-07-28"};
  // Cache hints of server/discover and tools/list: zero keeps clients asking
  // as often as they do without hints (the list is fixed, but a restarted or
  // upgraded server may differ); the answers are the same for every caller.
  static constexpr int kListTtlMs = 0;
  static constexpr const char* kListCacheScope = "public";

  // Registers a tool (replacing one of the same name); call before Serve,
  // never while serving. tools/list sorts by name. The input schema must use
  // only the keywords mcp/schema.h supports; otherwise Serve fails at once.
  void AddTool(Tool tool);

  // Runs `hook` once per Serve, on the reading thread, right after the reply
  // to the first initialize or server/discover request is written, or after
  // an earlier request of the stateless revision (which needs neither) has
  // been handed to its thread: a place to start work that should not delay
  // that reply. Call before Serve.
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
