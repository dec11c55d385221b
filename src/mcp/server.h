// A Model Context Protocol server's tools and identity: what a client can
// list and call. The protocol itself (both eras, batches, cancellation) is
// spoken by mcp/session.h; a transport such as mcp/stdio_transport.h carries
// its lines.
//
// Tool arguments are validated against the tool's input schema before its
// handler runs. Calls run on threads of their own, so handlers run
// concurrently with each other and must only share immutable state. A
// handler's token is cancelled when the client cancels its request and when
// the connection ends.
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

  // Calls in flight at once (running or waiting for a thread) on a
  // transport that gives no limit of its own, before further ones are
  // refused.
  static constexpr size_t kMaxConcurrentRequests = 1000;
  // Threads that run calls at once on such a transport; a call waits for one
  // to come free.
  static constexpr size_t kMaxCallThreads = 256;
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

  // Registers a tool (replacing one of the same name); call before serving,
  // never while serving. tools/list sorts by name. The input schema must use
  // only the keywords mcp/schema.h supports; otherwise Check fails.
  void AddTool(Tool tool);

  // Runs `hook` once per Session, on the thread that hands it messages, right
  // after the reply to the first initialize or server/discover request is
  // sent, or after an earlier request of the stateless revision (which needs
  // neither) has been handed to its thread: a place to start work that should
  // not delay that reply. Call before serving.
  void AfterInitialize(std::function<void()> hook);

  // Ok when every tool's input schema compiled; otherwise the error of the
  // first tool (by name) whose schema did not. Transports refuse to serve a
  // server that fails it.
  base::Status Check() const;

 private:
  friend class Session;
  struct Impl;  // mcp/registry.h
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::mcp
