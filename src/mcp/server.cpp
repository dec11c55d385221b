#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "json/writer.h"
#include "mcp/jsonrpc.h"
#include "mcp/schema.h"

namespace quorvel::mcp {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr char kProtocolVersionKey[] = "io.modelcontextprotocol/protocolVersion";
constexpr char kClientCapabilitiesKey[] = "io.modelcontextprotocol/clientCapabilities";
constexpr char kServerInfoKey[] = "io.modelcontextprotocol/serverInfo";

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

// Whether a request speaks the stateless era: server/discover exists only
// there, and elsewhere the per-request members mark it.
bool IsModernRequest(const Message& msg) {
  if (msg.method == "server/discover") return true;
  const json* meta = RequestMeta(msg.params);
  return meta != nullptr && (meta->contains(kProtocolVersionKey) || meta->contains(kClientCapabilitiesKey));
}

bool IsModernVersion(const std::string& version) {
  for (const char* v : Server::kModernVersions) {
    if (version == v) return true;
  }
  return false;
}

void WriteModernVersions(::quorvel::json::Writer& w) {
  w.BeginArray();
  for (const char* v : Server::kModernVersions) w.String(v);
  w.EndArray();
}

// Writes a schema (trusted and shallow, so recursion is fine) with the one
// JSON encoder.
void WriteSchemaValue(::quorvel::json::Writer& w, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::object:
      w.BeginObject();
      for (const auto& [key, member] : v.items()) {
        w.Key(key);
        WriteSchemaValue(w, member);
      }
      w.EndObject();
      break;
    case ordered_json::value_t::array:
      w.BeginArray();
      for (const auto& item : v) WriteSchemaValue(w, item);
      w.EndArray();
      break;
    case ordered_json::value_t::string: w.String(v.get_ref<const std::string&>()); break;
    case ordered_json::value_t::boolean: w.Bool(v.get<bool>()); break;
    case ordered_json::value_t::number_integer: w.Int(v.get<int64_t>()); break;
    case ordered_json::value_t::number_unsigned:
      w.Raw(std::to_string(v.get<uint64_t>()));
      break;
    case ordered_json::value_t::number_float: w.Double(v.get<double>()); break;
    default: w.Null(); break;
  }
}

// The members every stateless-era result ends with: its type and, in _meta,
// the server's identity. `w` is inside the result object.
void WriteModernTail(::quorvel::json::Writer& w, const Implementation& server) {
  w.Key("resultType");
  w.String("complete");
  w.Key("_meta");
  w.BeginObject();
  w.Key(kServerInfoKey);
  w.BeginObject();
  w.Key("name");
  w.String(server.name);
  w.Key("version");
  w.String(server.version);
  w.EndObject();
  w.EndObject();
}

// A list's cache hints. `w` is inside the result object.
void WriteCacheHints(::quorvel::json::Writer& w) {
  w.Key("ttlMs");
  w.Int(Server::kListTtlMs);
  w.Key("cacheScope");
  w.String(Server::kListCacheScope);
}

void WriteCapabilities(::quorvel::json::Writer& w) {
  w.BeginObject();
  w.Key("tools");
  w.BeginObject();
  w.Key("listChanged");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
}

void WriteAnnotations(::quorvel::json::Writer& w, const ToolAnnotations& a) {
  w.BeginObject();
  w.Key("readOnlyHint");
  w.Bool(a.read_only);
  w.Key("destructiveHint");
  w.Bool(a.destructive);
  w.Key("idempotentHint");
  w.Bool(a.idempotent);
  w.Key("openWorldHint");
  w.Bool(a.open_world);
  w.EndObject();
}

// `modern` is null in the handshake era.
std::string EncodeToolResult(const ToolResult& r, const Implementation* modern) {
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("content");
  w.BeginArray();
  w.BeginObject();
  w.Key("type");
  w.String("text");
  w.Key("text");
  w.String(r.text);
  w.EndObject();
  w.EndArray();
  if (r.is_error) {
    w.Key("isError");
    w.Bool(true);
  }
  if (modern != nullptr) WriteModernTail(w, *modern);
  w.EndObject();
  return w.Take();
}

// The progress token of a tools/call as encoded JSON, or empty when the
// request carried none (or one that is neither a string nor an integer).
std::string ProgressToken(const json& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return "";
  auto token = meta->find("progressToken");
  if (token == meta->end()) return "";
  ::quorvel::json::Writer w;
  if (token->is_string()) {
    w.String(token->get_ref<const std::string&>());
  } else if (token->is_number_integer()) {
    w.Int(token->get<int64_t>());
  } else if (token->is_number_unsigned()) {
    w.Raw(std::to_string(token->get<uint64_t>()));
  } else {
    return "";
  }
  return w.Take();
}

}  // namespace

Progress::Progress(std::string token_json, std::function<void(const std::string& line)> send,
                   base::CancelToken cancel)
    : token_json_(std::move(token_json)), send_(std::move(send)), cancel_(std::move(cancel)) {}

void Progress::Report(int64_t progress, int64_t total, std::string_view message) {
  if (!wanted()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // A call the client cancelled hears nothing more, like it gets no reply.
  if (closed_ || progress <= last_ || cancel_.cancelled()) return;
  last_ = progress;
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("method");
  w.String("notifications/progress");
  w.Key("params");
  w.BeginObject();
  w.Key("progressToken");
  w.Raw(token_json_);
  w.Key("progress");
  w.Int(progress);
  if (total > 0) {
    w.Key("total");
    w.Int(total);
  }
  if (!message.empty()) {
    w.Key("message");
    w.String(message);
  }
  w.EndObject();
  w.EndObject();
  // Sent under the lock: a report in flight is written before Close returns,
  // so it always precedes the reply.
  send_(w.Take() + "\n");
}

void Progress::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
}

struct RegisteredTool {
  Tool tool;
  std::optional<Schema> schema;  // empty when compiling failed
  base::Status schema_error;
};

// What Serve reads; fixed once serving starts.
struct ServerState {
  Implementation implementation;
  std::map<std::string, RegisteredTool> tools;  // sorted by name
  std::function<void()> after_initialize;       // may be empty
};

struct Server::Impl {
  ServerState state;
};

namespace {

// The replies of one batch, written as one array once the last element that
// asks for a reply has its answer. Shared by the reader and the batch's calls.
class BatchReplies {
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
  size_t pending_ = 1;   // guarded by mu_; the reader's hold counts as one
  std::string replies_;  // guarded by mu_
};

// One running request.
struct Call {
  std::string id_key;
  base::CancelSource source;
  std::atomic<bool> cancelled_by_client{false};
  std::thread thread;
};

// State of one Serve run. The reader thread owns the loop; workers share
// the writer (write_mu) and the call table (calls_mu).
class Session {
 public:
  Session(const ServerState& server, int out_fd, int wake_write)
      : server_(server), out_fd_(out_fd), wake_write_(wake_write) {}

  base::Status Run(int in_fd, int wake_read);

 private:
  base::Status Dispatch(Message& msg);
  void Notify(const Message& msg);
  void RunAfterInitialize();  // the hook, once
  void DispatchBatch(const Message& batch);
  std::string Initialize(const Message& msg);
  void StartCall(Message msg, std::shared_ptr<BatchReplies> batch = nullptr);
  std::string Handle(Message& msg, const base::CancelToken& cancel);
  std::string HandleModern(Message& msg, const base::CancelToken& cancel);
  std::string Discover(const Message& msg);
  std::string CallTool(Message& msg, const base::CancelToken& cancel, bool modern);
  void CancelById(const std::string& id_key);
  void CancelAll();
  void JoinFinished();
  void JoinAll();

  // A reply line for the client, or for the batch it belongs to.
  void Deliver(const std::string& line, const std::shared_ptr<BatchReplies>& batch);
  // Writes one whole reply line. After a failure nothing more is written.
  void Send(const std::string& line);
  base::Status WriteError();

  const ServerState& server_;
  const int out_fd_;
  const int wake_write_;
  std::string tools_list_;         // encoded once per run
  std::string modern_tools_list_;  // the same for the stateless era
  bool initialized_ = false;       // reader thread only
  std::string negotiated_;         // reader thread only: the handshake's revision

  std::mutex write_mu_;
  bool write_failed_ = false;   // guarded by write_mu_
  bool input_ended_ = false;    // guarded by write_mu_: later write errors are ignored
  bool closed_ = false;         // guarded by write_mu_: drop further replies
  base::Status write_error_;    // guarded by write_mu_

  std::mutex calls_mu_;
  std::map<uint64_t, std::unique_ptr<Call>> calls_;  // guarded by calls_mu_
  std::vector<uint64_t> finished_;                    // guarded by calls_mu_
  uint64_t next_serial_ = 0;                          // reader thread only
};

// The tools/list result; `modern` is null in the handshake era.
std::string EncodeToolsList(const ServerState& server, const Implementation* modern) {
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("tools");
  w.BeginArray();
  for (const auto& [name, reg] : server.tools) {
    w.BeginObject();
    w.Key("name");
    w.String(reg.tool.name);
    if (!reg.tool.title.empty()) {
      w.Key("title");
      w.String(reg.tool.title);
    }
    w.Key("description");
    w.String(reg.tool.description);
    w.Key("inputSchema");
    WriteSchemaValue(w, reg.tool.input_schema);
    if (reg.tool.annotations) {
      w.Key("annotations");
      WriteAnnotations(w, *reg.tool.annotations);
    }
    w.EndObject();
  }
  w.EndArray();
  if (modern != nullptr) {
    WriteCacheHints(w);
    WriteModernTail(w, *modern);
  }
  w.EndObject();
  return w.Take();
}

base::Status Session::Run(int in_fd, int wake_read) {
  tools_list_ = EncodeToolsList(server_, nullptr);
  modern_tools_list_ = EncodeToolsList(server_, &server_.implementation);

  LineReader reader(in_fd, wake_read);
  base::Status failure;
  std::string line;
  for (;;) {
    JoinFinished();
    LineReader::Event event;
    base::Status st = reader.Next(event, line);
    if (!st.ok()) {
      failure = st;
      break;
    }
    if (event == LineReader::Event::kWoken) {
      failure = WriteError();
      if (!failure.ok()) break;
      continue;
    }
    if (event == LineReader::Event::kEnd) break;
    base::Result<Message> msg = DecodeMessage(line);
    if (!msg.ok()) {
      failure = base::Status::Wrap("undecodable message", msg.status());
      break;
    }
    st = Dispatch(*msg);
    if (!st.ok()) {
      failure = st;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(write_mu_);
    input_ended_ = true;
    // After a failure the connection is over: replies still in flight are
    // dropped. At a clean end they are written if the client still reads.
    if (!failure.ok()) closed_ = true;
  }
  CancelAll();
  JoinAll();
  return failure;
}

base::Status Session::Dispatch(Message& msg) {
  switch (msg.kind) {
    case Message::Kind::kResponse:
      return {};  // the server sends no requests, so no reply is awaited
    case Message::Kind::kInvalid:
      Send(EncodeError(msg.raw_id, kInvalidRequest, "invalid request: " + msg.invalid_reason));
      return WriteError();
    case Message::Kind::kBatch:
      if (negotiated_ != Server::kBatchVersion) {
        Send(EncodeError(msg.raw_id, kInvalidRequest, "invalid request: batch messages are not supported"));
      } else if (msg.batch.empty()) {
        Send(EncodeError(msg.raw_id, kInvalidRequest, "invalid request: empty batch"));
      } else {
        DispatchBatch(msg);
      }
      return WriteError();
    case Message::Kind::kNotification:
      Notify(msg);
      return {};
    case Message::Kind::kRequest:
      if (msg.method == "initialize" && !IsModernRequest(msg)) {
        // Answered before the next line is read.
        Send(Initialize(msg));
        RunAfterInitialize();
        return WriteError();
      }
      if (msg.method == "server/discover") {
        // Cheap and without a handler: answered in order too, like the
        // initialize it replaces.
        Send(HandleModern(msg, base::CancelToken()));
        RunAfterInitialize();
        return WriteError();
      }
      // A stateless client need not send server/discover either: then its
      // first request stands in for it.
      bool modern = IsModernRequest(msg);
      StartCall(std::move(msg));
      if (modern) RunAfterInitialize();
      return WriteError();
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

void Session::DispatchBatch(const Message& batch) {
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
      if (element->method == "initialize" && !IsModernRequest(*element)) {
        error = EncodeError(element->raw_id, kInvalidRequest,
                            "invalid request: initialize may not be part of a batch");
      } else {
        replies->Expect();
        StartCall(std::move(*element), replies);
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
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("protocolVersion");
  w.String(negotiated_);
  w.Key("capabilities");
  WriteCapabilities(w);
  w.Key("serverInfo");
  w.BeginObject();
  w.Key("name");
  w.String(server_.implementation.name);
  w.Key("version");
  w.String(server_.implementation.version);
  w.EndObject();
  if (!server_.implementation.instructions.empty()) {
    w.Key("instructions");
    w.String(server_.implementation.instructions);
  }
  w.EndObject();
  return EncodeResult(msg.raw_id, w.str());
}

void Session::StartCall(Message msg, std::shared_ptr<BatchReplies> batch) {
  std::unique_lock<std::mutex> lock(calls_mu_);
  if (calls_.size() >= Server::kMaxConcurrentRequests) {
    lock.unlock();
    Deliver(EncodeError(msg.raw_id, kServerBusy,
                        "server busy: " + std::to_string(Server::kMaxConcurrentRequests) +
                            " requests are already running"),
            batch);
    return;
  }
  uint64_t serial = next_serial_++;
  auto call = std::make_unique<Call>();
  call->id_key = msg.id_key;
  Call* raw = call.get();
  std::string raw_id = msg.raw_id;
  try {
    // The table lock is held until the thread is stored, and the worker
    // takes it before reporting that it finished.
    call->thread = std::thread([this, raw, serial, batch, msg = std::move(msg)]() mutable {
      std::string reply;
      try {
        reply = Handle(msg, raw->source.token());
      } catch (const std::exception& e) {
        reply = EncodeError(msg.raw_id, kInternalError, std::string("internal error: ") + e.what());
      } catch (...) {
        reply = EncodeError(msg.raw_id, kInternalError, "internal error");
      }
      // A call the client cancelled gets no reply: the client has given up
      // on it and must not see a late answer.
      if (raw->cancelled_by_client.load(std::memory_order_acquire)) reply.clear();
      Deliver(reply, batch);
      std::lock_guard<std::mutex> done(calls_mu_);
      finished_.push_back(serial);
    });
  } catch (const std::system_error& e) {
    lock.unlock();
    Deliver(EncodeError(raw_id, kInternalError,
                        std::string("internal error: cannot start request: ") + e.what()),
            batch);
    return;
  }
  calls_.emplace(serial, std::move(call));
}

std::string Session::Handle(Message& msg, const base::CancelToken& cancel) {
  if (IsModernRequest(msg)) return HandleModern(msg, cancel);
  if (msg.method == "ping") return EncodeResult(msg.raw_id, "{}");
  if (msg.method == "tools/list") return EncodeResult(msg.raw_id, tools_list_);
  if (msg.method == "tools/call") return CallTool(msg, cancel, false);
  return EncodeError(msg.raw_id, kMethodNotFound,
                     "method not found: " + base::Quote(msg.method));
}

// A stateless-era request: its own _meta says which revision it speaks.
std::string Session::HandleModern(Message& msg, const base::CancelToken& cancel) {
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
    return EncodeError(msg.raw_id, kInvalidParams,
                       std::string("invalid params: _meta needs ") + base::Quote(kProtocolVersionKey) +
                           " (a string) and " + base::Quote(kClientCapabilitiesKey) + " (an object)");
  }
  const std::string& requested = version->get_ref<const std::string&>();
  if (!IsModernVersion(requested)) {
    ::quorvel::json::Writer data;
    data.BeginObject();
    data.Key("supported");
    WriteModernVersions(data);
    data.Key("requested");
    data.String(requested);
    data.EndObject();
    return EncodeError(msg.raw_id, kUnsupportedProtocolVersion,
                       "unsupported protocol version " + base::Quote(requested), data.str());
  }
  if (msg.method == "server/discover") return Discover(msg);
  if (msg.method == "tools/list") return EncodeResult(msg.raw_id, modern_tools_list_);
  if (msg.method == "tools/call") return CallTool(msg, cancel, true);
  // initialize, ping and the other methods this revision removed are unknown
  // here too.
  return EncodeError(msg.raw_id, kMethodNotFound,
                     "method not found: " + base::Quote(msg.method));
}

std::string Session::Discover(const Message& msg) {
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("supportedVersions");
  WriteModernVersions(w);
  w.Key("capabilities");
  WriteCapabilities(w);
  if (!server_.implementation.instructions.empty()) {
    w.Key("instructions");
    w.String(server_.implementation.instructions);
  }
  WriteCacheHints(w);
  WriteModernTail(w, server_.implementation);
  w.EndObject();
  return EncodeResult(msg.raw_id, w.str());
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

void Session::JoinFinished() {
  std::vector<std::unique_ptr<Call>> done;
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    for (uint64_t serial : finished_) {
      auto it = calls_.find(serial);
      if (it == calls_.end()) continue;
      done.push_back(std::move(it->second));
      calls_.erase(it);
    }
    finished_.clear();
  }
  for (auto& call : done) call->thread.join();
}

void Session::JoinAll() {
  std::map<uint64_t, std::unique_ptr<Call>> all;
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    all.swap(calls_);
    finished_.clear();
  }
  for (auto& [serial, call] : all) call->thread.join();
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
  std::lock_guard<std::mutex> lock(write_mu_);
  if (write_failed_ || closed_) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(out_fd_, line.data() + done, line.size() - done);
    if (n >= 0) {
      done += size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p = {out_fd_, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    write_failed_ = true;
    if (!input_ended_) {
      write_error_ = base::Status::Error("write output: " + base::ErrnoCause(errno));
      // Wake the reader, which may be blocked waiting for input.
      char byte = 1;
      [[maybe_unused]] ssize_t ignored = ::write(wake_write_, &byte, 1);
    }
    return;
  }
}

base::Status Session::WriteError() {
  std::lock_guard<std::mutex> lock(write_mu_);
  return write_error_;
}

}  // namespace

Server::Server(Implementation implementation) : impl_(std::make_unique<Impl>()) {
  impl_->state.implementation = std::move(implementation);
}

Server::~Server() = default;

void Server::AfterInitialize(std::function<void()> hook) {
  impl_->state.after_initialize = std::move(hook);
}

void Server::AddTool(Tool tool) {
  RegisteredTool reg;
  base::Result<Schema> schema = Schema::Compile(tool.input_schema);
  if (schema.ok()) {
    reg.schema = std::move(*schema);
  } else {
    reg.schema_error = base::Status::Wrap("tool " + base::Quote(tool.name) + " input schema",
                                          schema.status());
  }
  std::string name = tool.name;
  reg.tool = std::move(tool);
  impl_->state.tools[name] = std::move(reg);
}

base::Status Server::Serve(int in_fd, int out_fd) {
  for (const auto& [name, reg] : impl_->state.tools) {
    if (!reg.schema_error.ok()) return reg.schema_error;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Status::Error("create wake pipe: " + base::ErrnoCause(errno));
  }
  base::Status st;
  {
    Session session(impl_->state, out_fd, wake[1]);
    st = session.Run(in_fd, wake[0]);
  }
  ::close(wake[0]);
  ::close(wake[1]);
  return st;
}

}  // namespace quorvel::mcp
