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

// Protocol revisions this server speaks, oldest first; the last is offered
// when the client asks for one it does not know.
constexpr const char* kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                             "2025-11-25"};

std::string NegotiateVersion(const json& params) {
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      for (const char* v : kProtocolVersions) {
        if (*it == v) return v;
      }
    }
  }
  return std::end(kProtocolVersions)[-1];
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

std::string EncodeToolResult(const ToolResult& r) {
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
  w.EndObject();
  return w.Take();
}

}  // namespace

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
  std::string Initialize(const Message& msg);
  void StartCall(Message msg);
  std::string Handle(Message& msg, const base::CancelToken& cancel);
  std::string CallTool(Message& msg, const base::CancelToken& cancel);
  void CancelById(const std::string& id_key);
  void CancelAll();
  void JoinFinished();
  void JoinAll();

  // Writes one whole reply line. After a failure nothing more is written.
  void Send(const std::string& line);
  base::Status WriteError();

  const ServerState& server_;
  const int out_fd_;
  const int wake_write_;
  std::string tools_list_;  // encoded once per run
  bool initialized_ = false;  // reader thread only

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

base::Status Session::Run(int in_fd, int wake_read) {
  {
    ::quorvel::json::Writer w;
    w.BeginObject();
    w.Key("tools");
    w.BeginArray();
    for (const auto& [name, reg] : server_.tools) {
      w.BeginObject();
      w.Key("name");
      w.String(reg.tool.name);
      w.Key("description");
      w.String(reg.tool.description);
      w.Key("inputSchema");
      WriteSchemaValue(w, reg.tool.input_schema);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    tools_list_ = w.Take();
  }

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
    case Message::Kind::kNotification:
      if (msg.method == "notifications/cancelled" && msg.params.is_object()) {
        auto it = msg.params.find("requestId");
        if (it != msg.params.end()) {
          std::string key = IdKey(*it);
          if (!key.empty()) CancelById(key);
        }
      }
      return {};  // notifications/initialized and unknown ones need nothing
    case Message::Kind::kRequest:
      if (msg.method == "initialize") {
        // Answered before the next line is read.
        Send(Initialize(msg));
        if (!initialized_ && server_.after_initialize) server_.after_initialize();
        initialized_ = true;
        return WriteError();
      }
      StartCall(std::move(msg));
      return WriteError();
  }
  return {};
}

std::string Session::Initialize(const Message& msg) {
  ::quorvel::json::Writer w;
  w.BeginObject();
  w.Key("protocolVersion");
  w.String(NegotiateVersion(msg.params));
  w.Key("capabilities");
  w.BeginObject();
  w.Key("tools");
  w.BeginObject();
  w.Key("listChanged");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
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

void Session::StartCall(Message msg) {
  std::unique_lock<std::mutex> lock(calls_mu_);
  if (calls_.size() >= Server::kMaxConcurrentRequests) {
    lock.unlock();
    Send(EncodeError(msg.raw_id, kServerBusy,
                     "server busy: " + std::to_string(Server::kMaxConcurrentRequests) +
                         " requests are already running"));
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
    call->thread = std::thread([this, raw, serial, msg = std::move(msg)]() mutable {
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
      if (!raw->cancelled_by_client.load(std::memory_order_acquire)) Send(reply);
      std::lock_guard<std::mutex> done(calls_mu_);
      finished_.push_back(serial);
    });
  } catch (const std::system_error& e) {
    lock.unlock();
    Send(EncodeError(raw_id, kInternalError,
                     std::string("internal error: cannot start request: ") + e.what()));
    return;
  }
  calls_.emplace(serial, std::move(call));
}

std::string Session::Handle(Message& msg, const base::CancelToken& cancel) {
  if (msg.method == "ping") return EncodeResult(msg.raw_id, "{}");
  if (msg.method == "tools/list") return EncodeResult(msg.raw_id, tools_list_);
  if (msg.method == "tools/call") return CallTool(msg, cancel);
  return EncodeError(msg.raw_id, kMethodNotFound,
                     "method not found: " + base::Quote(msg.method));
}

std::string Session::CallTool(Message& msg, const base::CancelToken& cancel) {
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
  } else {
    result = reg.tool.handler(cancel, arguments);
  }
  return EncodeResult(msg.raw_id, EncodeToolResult(result));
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
