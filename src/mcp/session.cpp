#include "mcp/session.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include "mcp/registry.h"
#include "mcp/results.h"

namespace quorvel::mcp {

using nlohmann::json;

namespace {

// How long one try to take a line's memory waits; the session tries again
// until it gets it.
constexpr std::chrono::seconds kMessageMemoryWait{60};

constexpr char kProtocolVersionKey[] = "io.modelcontextprotocol/protocolVersion";
constexpr char kClientCapabilitiesKey[] = "io.modelcontextprotocol/clientCapabilities";

std::string NegotiateVersion(const json& params) {
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      for (const char* v : Server::kHandshakeVersions) {
        if (*it == v) return v;
      }
    }
  }
  return std::end(Server::kHandshakeVersions)[-1];
}

// params._meta when it is an object, else null.
const json* RequestMeta(const json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("_meta");
  return it != params.end() && it->is_object() ? &*it : nullptr;
}

bool IsModernVersion(const std::string& version) {
  for (const char* v : Server::kModernVersions) {
    if (version == v) return true;
  }
  return false;
}

}  // namespace

// server/discover exists only in the stateless era, and elsewhere the
// per-request members mark it.
bool IsStatelessRequest(const Message& msg) {
  if (msg.method == "server/discover") return true;
  const json* meta = RequestMeta(msg.params);
  return meta != nullptr && (meta->contains(kProtocolVersionKey) || meta->contains(kClientCapabilitiesKey));
}

std::optional<StatelessRefusal> CheckStatelessRequest(const Message& msg) {
  using Reason = StatelessRefusal::Reason;
  const json* meta = RequestMeta(msg.params);
  const json* version = nullptr;
  const json* capabilities = nullptr;
  if (meta != nullptr) {
    auto v = meta->find(kProtocolVersionKey);
    if (v != meta->end() && v->is_string()) version = &*v;
    auto c = meta->find(kClientCapabilitiesKey);
    if (c != meta->end() && c->is_object()) capabilities = &*c;
  }
  if (version == nullptr || capabilities == nullptr) {
    return StatelessRefusal{
        Reason::kInvalidMeta,
        EncodeError(msg.raw_id, kInvalidParams,
                    std::string("invalid params: _meta needs ") + base::Quote(kProtocolVersionKey) +
                        " (a string) and " + base::Quote(kClientCapabilitiesKey) + " (an object)")};
  }
  const std::string& requested = version->get_ref<const std::string&>();
  if (!IsModernVersion(requested)) {
    return StatelessRefusal{Reason::kUnsupportedVersion,
                            EncodeError(msg.raw_id, kUnsupportedProtocolVersion,
                                        "unsupported protocol version " + base::Quote(requested),
                                        EncodeUnsupportedVersionData(requested))};
  }
  if (msg.method != "server/discover" && msg.method != "tools/list" && msg.method != "tools/call") {
    // initialize, ping and the other methods this revision removed are
    // unknown here too.
    return StatelessRefusal{Reason::kUnknownMethod,
                            EncodeError(msg.raw_id, kMethodNotFound,
                                        "method not found: " + base::Quote(msg.method))};
  }
  return std::nullopt;
}

// The replies of one batch, sent as one array once the last element that
// asks for a reply has its answer. Shared by the handing thread and the
// batch's calls.
class Session::BatchReplies {
 public:
  // Holds the batch open until Release, so early replies cannot close it.
  BatchReplies() = default;

  void Expect() {
    std::lock_guard<std::mutex> lock(mu_);
    ++pending_;
  }
  // Adds one reply line (empty for a call that gets none); returns the array
  // line when this was the last one outstanding, else an empty text.
  std::string Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!line.empty()) {
      if (!replies_.empty()) replies_ += ',';
      replies_.append(line, 0, line.size() - 1);  // without its "\n"
    }
    return Settle();
  }
  std::string Release() {
    std::lock_guard<std::mutex> lock(mu_);
    return Settle();
  }

 private:
  std::string Settle() {  // requires mu_
    if (--pending_ > 0 || replies_.empty()) return {};
    return "[" + replies_ + "]\n";
  }

  std::mutex mu_;
  size_t pending_ = 1;   // guarded by mu_; the handing thread's hold counts as one
  std::string replies_;  // guarded by mu_
};

// One running request.
struct Session::Call {
  std::string id_key;
  base::CancelSource source;
  std::atomic<bool> cancelled_by_client{false};
};

Session::Session(const Server& server, Output& output, std::string resumed_version, base::Workers* workers,
                 CallLimit* limit, memory::Budget* memory)
    : server_(*server.impl_),
      output_(output),
      own_workers_(workers == nullptr ? std::make_unique<base::Workers>(Server::kMaxCallThreads) : nullptr),
      workers_(workers == nullptr ? *own_workers_ : *workers),
      own_limit_(limit == nullptr ? std::make_unique<CallLimit>(Server::kMaxConcurrentRequests) : nullptr),
      limit_(limit == nullptr ? *own_limit_ : *limit),
      memory_(memory),
      tools_list_(EncodeToolsList(server_.tools, nullptr)),
      modern_tools_list_(EncodeToolsList(server_.tools, &server_.implementation)),
      initialized_(!resumed_version.empty()),
      negotiated_(std::move(resumed_version)) {}

Session::~Session() {
  if (!ended_) End(false);
}

base::Status Session::HandleLine(std::string_view line) {
  Held held;
  if (memory_ != nullptr) {
    // Waits while the calls running free what they hold; every line fits
    // in the staging share of a budget the server accepts, so each try
    // ends in room or at its deadline, never at once.
    uint64_t cost = std::min(MessageCost(line.size()), memory_->capacity() - memory_->largest_grow());
    for (;;) {
      base::Result<memory::Reservation> room =
          memory_->Stage(cost, memory::Clock::now() + kMessageMemoryWait, base::CancelToken());
      if (room.ok()) {
        held = std::make_shared<memory::Reservation>(std::move(*room));
        break;
      }
    }
  }
  base::Result<Message> msg = DecodeMessage(line);
  if (!msg.ok()) return base::Status::Wrap("undecodable message", msg.status());
  return Handle(std::move(*msg), std::move(held));
}

base::Status Session::Handle(Message msg, Held held) {
  base::Status st = Dispatch(msg, held);
  // The records of calls that finished meanwhile go before the next message,
  // so they do not pile up.
  ForgetFinished();
  return st;
}

base::Status Session::OutputError() {
  std::lock_guard<std::mutex> lock(send_mu_);
  return send_error_;
}

void Session::End(bool clean) {
  {
    std::lock_guard<std::mutex> lock(send_mu_);
    input_ended_ = true;
    // After a failure the connection is over: replies still in flight are
    // dropped. At a clean end they are sent if the client still reads.
    if (!clean) closed_ = true;
  }
  CancelAll();
  WaitForAll();
  std::lock_guard<std::mutex> lock(send_mu_);
  closed_ = true;
  ended_ = true;
}

base::Status Session::Dispatch(Message& msg, const Held& held) {
  switch (msg.kind) {
    case Message::Kind::kResponse:
      return {};  // the server sends no requests, so no reply is awaited
    case Message::Kind::kInvalid:
      Send(EncodeError(msg.raw_id, kInvalidRequest, "invalid request: " + msg.invalid_reason));
      return OutputError();
    case Message::Kind::kBatch:
      if (negotiated_ != Server::kBatchVersion) {
        Send(EncodeError(msg.raw_id, kInvalidRequest, "invalid request: batch messages are not supported"));
      } else if (msg.batch.empty()) {
        Send(EncodeError(msg.raw_id, kInvalidRequest, "invalid request: empty batch"));
      } else {
        DispatchBatch(msg, held);
      }
      return OutputError();
    case Message::Kind::kNotification:
      Notify(msg);
      return {};
    case Message::Kind::kRequest:
      if (msg.method == "initialize" && !IsStatelessRequest(msg)) {
        // Answered before the next message is handed over.
        Send(Initialize(msg));
        RunAfterInitialize();
        return OutputError();
      }
      if (msg.method == "server/discover") {
        // Cheap and without a handler: answered in order too, like the
        // initialize it replaces.
        Send(HandleModern(msg, base::CancelToken()));
        RunAfterInitialize();
        return OutputError();
      }
      // A stateless client need not send server/discover either: then its
      // first request stands in for it.
      bool modern = IsStatelessRequest(msg);
      StartCall(std::move(msg), nullptr, held);
      if (modern) RunAfterInitialize();
      return OutputError();
  }
  return {};
}

void Session::RunAfterInitialize() {
  if (!initialized_ && server_.after_initialize) server_.after_initialize();
  initialized_ = true;
}

void Session::Notify(const Message& msg) {
  if (msg.method == "notifications/cancelled" && msg.params.is_object()) {
    auto it = msg.params.find("requestId");
    if (it != msg.params.end()) {
      std::string key = IdKey(*it);
      if (!key.empty()) CancelById(key);
    }
  }
  // notifications/initialized and unknown ones need nothing.
}

void Session::DispatchBatch(const Message& batch, const Held& held) {
  auto replies = std::make_shared<BatchReplies>();
  for (const std::string& text : batch.batch) {
    base::Result<Message> element = DecodeMessage(text);  // valid JSON: it parsed as part of the batch
    std::string error;
    if (!element.ok()) {
      error = EncodeError("null", kInvalidRequest, "invalid request: " + element.status().message());
    } else if (element->kind == Message::Kind::kInvalid) {
      error = EncodeError(element->raw_id, kInvalidRequest, "invalid request: " + element->invalid_reason);
    } else if (element->kind == Message::Kind::kBatch) {
      error = EncodeError("null", kInvalidRequest, "invalid request: a batch may not hold a batch");
    } else if (element->kind == Message::Kind::kNotification) {
      Notify(*element);
    } else if (element->kind == Message::Kind::kRequest) {
      if (element->method == "initialize" && !IsStatelessRequest(*element)) {
        error = EncodeError(element->raw_id, kInvalidRequest,
                            "invalid request: initialize may not be part of a batch");
      } else {
        replies->Expect();
        StartCall(std::move(*element), replies, held);
      }
    }
    if (!error.empty()) {
      replies->Expect();
      Deliver(error, replies);
    }
  }
  std::string line = replies->Release();
  if (!line.empty()) Send(line);
}

std::string Session::Initialize(const Message& msg) {
  negotiated_ = NegotiateVersion(msg.params);
  return EncodeResult(msg.raw_id, EncodeInitializeResult(server_.implementation, negotiated_));
}

void Session::StartCall(Message msg, std::shared_ptr<BatchReplies> batch, Held held) {
  if (!limit_.TryTake()) {
    Deliver(EncodeError(msg.raw_id, kServerBusy,
                        "server busy: " + std::to_string(limit_.limit()) + " requests are already running"),
            batch);
    return;
  }
  std::unique_lock<std::mutex> lock(calls_mu_);
  uint64_t serial = next_serial_++;
  auto call = std::make_unique<Call>();
  call->id_key = msg.id_key;
  Call* raw = call.get();
  std::string raw_id = msg.raw_id;
  // The table lock is held until the call is stored, and the task takes it
  // before reporting that it finished; after that report it touches nothing
  // of the session's.
  bool started = workers_.Run([this, raw, serial, batch, held = std::move(held), msg = std::move(msg)]() mutable {
    std::string reply;
    try {
      reply = HandleRequest(msg, raw->source.token());
    } catch (const std::exception& e) {
      reply = EncodeError(msg.raw_id, kInternalError, std::string("internal error: ") + e.what());
    } catch (...) {
      reply = EncodeError(msg.raw_id, kInternalError, "internal error");
    }
    // A call the client cancelled gets no reply: the client has given up
    // on it and must not see a late answer.
    if (raw->cancelled_by_client.load(std::memory_order_acquire)) reply.clear();
    Deliver(reply, batch);
    msg = Message();
    held.reset();  // what the message took goes before the call counts as done
    limit_.Give();
    std::lock_guard<std::mutex> done(calls_mu_);
    finished_.push_back(serial);
    call_finished_.notify_all();
  });
  if (!started) {
    lock.unlock();
    limit_.Give();
    Deliver(EncodeError(raw_id, kInternalError, "internal error: cannot start request: no thread available"),
            batch);
    return;
  }
  calls_.emplace(serial, std::move(call));
}

std::string Session::HandleRequest(Message& msg, const base::CancelToken& cancel) {
  if (IsStatelessRequest(msg)) return HandleModern(msg, cancel);
  if (msg.method == "ping") return EncodeResult(msg.raw_id, "{}");
  if (msg.method == "tools/list") return EncodeResult(msg.raw_id, tools_list_);
  if (msg.method == "tools/call") return CallTool(msg, cancel, false);
  return EncodeError(msg.raw_id, kMethodNotFound,
                     "method not found: " + base::Quote(msg.method));
}

// A stateless-era request: its own _meta says which revision it speaks.
std::string Session::HandleModern(Message& msg, const base::CancelToken& cancel) {
  if (std::optional<StatelessRefusal> refusal = CheckStatelessRequest(msg)) return refusal->reply;
  if (msg.method == "server/discover") {
    return EncodeResult(msg.raw_id, EncodeDiscoverResult(server_.implementation));
  }
  if (msg.method == "tools/list") return EncodeResult(msg.raw_id, modern_tools_list_);
  return CallTool(msg, cancel, true);
}

std::string Session::CallTool(Message& msg, const base::CancelToken& cancel, bool modern) {
  if (!msg.params.is_object()) {
    return EncodeError(msg.raw_id, kInvalidParams, "invalid params: expected an object");
  }
  auto name_it = msg.params.find("name");
  if (name_it == msg.params.end() || !name_it->is_string()) {
    return EncodeError(msg.raw_id, kInvalidParams, "invalid params: missing tool name");
  }
  const std::string& name = name_it->get_ref<const std::string&>();
  auto tool_it = server_.tools.find(name);
  if (tool_it == server_.tools.end()) {
    return EncodeError(msg.raw_id, kInvalidParams, "unknown tool " + base::Quote(name));
  }
  const RegisteredTool& reg = tool_it->second;
  // The message is owned by this call, so the arguments are moved out of it
  // rather than copied.
  json& params = msg.params;
  json arguments = json::object();
  auto args_it = params.find("arguments");
  if (args_it != params.end() && !args_it->is_null()) arguments = std::move(*args_it);
  ToolResult result;
  base::Status st = reg.schema->Validate(arguments);
  if (!st.ok()) {
    result = ToolResult{"validating \"arguments\": " + st.message(), true};
  } else if (reg.tool.progress_handler) {
    Progress progress(ProgressToken(params), [this](const std::string& line) { Send(line); }, cancel);
    result = reg.tool.progress_handler(cancel, arguments, progress);
    progress.Close();
  } else {
    result = reg.tool.handler(cancel, arguments);
  }
  return EncodeResult(msg.raw_id, EncodeToolResult(result, modern ? &server_.implementation : nullptr));
}

void Session::CancelById(const std::string& id_key) {
  std::lock_guard<std::mutex> lock(calls_mu_);
  for (auto& [serial, call] : calls_) {
    if (call->id_key == id_key) {
      call->cancelled_by_client.store(true, std::memory_order_release);
      call->source.Cancel();
    }
  }
}

void Session::CancelAll() {
  std::lock_guard<std::mutex> lock(calls_mu_);
  for (auto& [serial, call] : calls_) call->source.Cancel();
}

bool Session::WaitForCalls(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(calls_mu_);
  return call_finished_.wait_for(lock, timeout, [this] { return finished_.size() >= calls_.size(); });
}

void Session::ForgetFinished() {
  std::lock_guard<std::mutex> lock(calls_mu_);
  for (uint64_t serial : finished_) calls_.erase(serial);
  finished_.clear();
}

void Session::WaitForAll() {
  std::unique_lock<std::mutex> lock(calls_mu_);
  call_finished_.wait(lock, [this] { return finished_.size() >= calls_.size(); });
  calls_.clear();
  finished_.clear();
}

void Session::Deliver(const std::string& line, const std::shared_ptr<BatchReplies>& batch) {
  if (!batch) {
    if (!line.empty()) Send(line);
    return;
  }
  std::string whole = batch->Add(line);
  if (!whole.empty()) Send(whole);
}

void Session::Send(const std::string& line) {
  std::lock_guard<std::mutex> lock(send_mu_);
  if (send_failed_ || closed_) return;
  base::Status st = output_.Send(line);
  if (st.ok()) return;
  send_failed_ = true;
  if (!input_ended_) send_error_ = st;
}

}  // namespace quorvel::mcp
