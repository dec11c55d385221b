// The protocol core: one client's conversation with a Server, handed one
// message at a time by a transport and answering through an Output. It knows
// messages, not descriptors, so every transport (stdio, HTTP; POSIX,
// Windows) wraps it unchanged.
//
// The initialize and server/discover requests are answered in order, before
// Handle returns; every other request runs as a call on a thread of a
// Workers (threads reused, their number bounded; a call waits its turn when
// all are busy), concurrently with further messages. notifications/cancelled
// cancels the token of the named call.
//
// Two eras are served side by side in one session:
// - The handshake era (revisions 2024-11-05 to 2025-11-25): initialize
//   negotiates a revision for the rest of the session. A session that
//   negotiated 2025-03-26 accepts JSON-RPC batches (arrays of requests and
//   notifications, answered with one array of the replies, or nothing when
//   no element asks for a reply); its elements run like messages of their
//   own, concurrently and cancellable, except that initialize may not be one.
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
// Cancellation: a call's token is cancelled when the client sends
// notifications/cancelled for its request id (the call then gets no reply,
// as MCP recommends) and at End (the reply is still sent at a clean end if
// the output takes it). End returns only after every handler has returned, so
// a handler that ignores its token delays the end of serving until it
// finishes.
//
// Protocol decisions: valid JSON that is not a JSON-RPC 2.0 message (wrong or
// missing "jsonrpc", a non-object, a batch where none is accepted, a bad id,
// nesting deeper than kMaxNestingDepth) is answered with error -32600,
// echoing the id when it is a string or a number and null otherwise; replies
// from the client are ignored; unknown notifications are ignored; unknown
// methods get -32601. Requests are served before initialize as after it. Ids
// are echoed exactly as sent. Every call, each element of a batch included,
// holds a place of a CallLimit until its reply is out; when none is left, a
// further request is answered at once with error -32000.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "base/workers.h"
#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "memory/budget.h"

namespace quorvel::mcp {

// Where a session's lines go: replies, batch replies and progress
// notifications, each one whole line ending in "\n". The session calls Send
// one line at a time, from the thread that hands it messages and from the
// threads of its calls.
class Output {
 public:
  virtual ~Output() = default;
  // Sends `line`. An error ends the connection: the session sends nothing
  // more and reports the error (see Session::OutputError).
  virtual base::Status Send(const std::string& line) = 0;
};

// Whether a request speaks the stateless era: server/discover, or a request
// whose params._meta carries either of the per-request members.
bool IsStatelessRequest(const Message& msg);

// Why a stateless-era request cannot be served, before any handler runs.
struct StatelessRefusal {
  enum class Reason { kInvalidMeta, kUnsupportedVersion, kUnknownMethod };
  Reason reason;
  std::string reply;  // the error reply line
};
// The refusal of a stateless-era request (see IsStatelessRequest), or
// nullopt when it may be served: _meta must carry both members, the version
// must be one of kModernVersions, and the method must be server/discover,
// tools/list or tools/call.
std::optional<StatelessRefusal> CheckStatelessRequest(const Message& msg);

// How many calls may be in flight (running, or waiting for a thread) at
// once; one limit may be shared by the sessions of a transport. Thread-safe.
class CallLimit {
 public:
  explicit CallLimit(size_t limit) : limit_(limit) {}
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  // Takes a place; false when all `limit` are taken.
  bool TryTake() {
    size_t now = taken_.load(std::memory_order_relaxed);
    while (now < limit_) {
      if (taken_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void Give() { taken_.fetch_sub(1, std::memory_order_acq_rel); }
  size_t limit() const { return limit_; }
  size_t taken() const { return taken_.load(std::memory_order_acquire); }

 private:
  const size_t limit_;
  std::atomic<size_t> taken_{0};
};

class Session {
 public:
  // `server` must pass Check, must not change while the session lives, and
  // must outlive it; so must `output`. A transport that carries one session
  // over many exchanges (HTTP) resumes it with the revision its initialize
  // negotiated: the session then starts initialized, under that revision.
  // Calls run on `workers` and count against `limit` (both must outlive the
  // session); when null, on kMaxCallThreads threads of the session's own and
  // against a limit of its own of kMaxConcurrentRequests. With `memory`
  // (which must outlive the session), each line handed to HandleLine first
  // takes MessageCost of it from the budget, waiting as long as that takes,
  // and holds it until every call the line started has returned.
  Session(const Server& server, Output& output, std::string resumed_version = {},
          base::Workers* workers = nullptr, CallLimit* limit = nullptr, memory::Budget* memory = nullptr);
  // Ends the session as End(false) when End was not called.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves one line of input: one message or batch. Only one thread hands a
  // session its messages, one at a time. Fails when the line is not JSON
  // ("undecodable message: ...") or when the output has failed; the
  // transport then stops and calls End(false).
  base::Status HandleLine(std::string_view line);
  // The same for a message already decoded. `held`, when given, stays alive
  // until every call the message started has returned (a transport's memory
  // reservation for it).
  base::Status Handle(Message msg, std::shared_ptr<memory::Reservation> held = nullptr);

  // The error of the output's failure while input was still open, else ok.
  // A transport that waits for input checks it when woken by that failure.
  base::Status OutputError();

  // Waits up to `timeout` for the running calls to return, without cancelling
  // them; true when none is left running. Any thread may wait.
  bool WaitForCalls(std::chrono::milliseconds timeout);

  // Input is over: cancels the running calls and waits for them to return.
  // At a `clean` end their replies are still sent while the output takes
  // them; after a failure they are dropped. Nothing is sent afterwards.
  void End(bool clean);

 private:
  class BatchReplies;
  struct Call;

  using Held = std::shared_ptr<memory::Reservation>;

  base::Status Dispatch(Message& msg, const Held& held);
  void Notify(const Message& msg);
  void RunAfterInitialize();  // the hook, once
  void DispatchBatch(const Message& batch, const Held& held);
  std::string Initialize(const Message& msg);
  void StartCall(Message msg, std::shared_ptr<BatchReplies> batch, Held held);
  std::string HandleRequest(Message& msg, const base::CancelToken& cancel);
  std::string HandleModern(Message& msg, const base::CancelToken& cancel);
  std::string CallTool(Message& msg, const base::CancelToken& cancel, bool modern);
  void CancelById(const std::string& id_key);
  void CancelAll();
  void ForgetFinished();
  void WaitForAll();

  // A reply line for the client, or for the batch it belongs to.
  void Deliver(const std::string& line, const std::shared_ptr<BatchReplies>& batch);
  // Sends one whole line. After a failure nothing more is sent.
  void Send(const std::string& line);

  const Server::Impl& server_;
  Output& output_;
  std::unique_ptr<base::Workers> own_workers_;  // when none were given
  base::Workers& workers_;
  std::unique_ptr<CallLimit> own_limit_;  // when none was given
  CallLimit& limit_;
  memory::Budget* const memory_;  // may be null
  const std::string tools_list_;         // encoded once per session
  const std::string modern_tools_list_;  // the same for the stateless era
  bool initialized_ = false;             // handing thread only
  bool ended_ = false;                   // handing thread only
  std::string negotiated_;               // handing thread only: the handshake's revision

  std::mutex send_mu_;
  bool send_failed_ = false;   // guarded by send_mu_
  bool input_ended_ = false;   // guarded by send_mu_: later send errors are ignored
  bool closed_ = false;        // guarded by send_mu_: drop further lines
  base::Status send_error_;    // guarded by send_mu_

  std::mutex calls_mu_;
  std::condition_variable call_finished_;             // with calls_mu_
  std::map<uint64_t, std::unique_ptr<Call>> calls_;  // guarded by calls_mu_
  std::vector<uint64_t> finished_;                    // guarded by calls_mu_
  uint64_t next_serial_ = 0;                          // handing thread only
};

}  // namespace quorvel::mcp
