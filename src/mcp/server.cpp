/*
 * Writes the progress notifications of a running call and keeps the table of registered tools.
 * Adding a tool compiles its schema at once but only stores a failure beside the tool; Check later
 * returns it, so tools have to be added before Check runs. Reporting and closing share one mutex,
 * which decides whether a report goes out or is dropped.
 */
#include "mcp/server.h"

#include <utility>

#include "json/writer.h"
#include "mcp/registry.h"

namespace quorvel::mcp {

Progress::Progress(std::string token_json, std::function<void(const std::string& line)> send,
                   base::CancelToken cancel)
    : token_json_(std::move(token_json)), send_(std::move(send)), cancel_(std::move(cancel)) {}

void Progress::Report(int64_t progress, int64_t total, std::string_view message) {
  if (!wanted()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // A call the client cancelled hears nothing more, like it gets no reply.
  if (closed_ || progress <= last_ || cancel_.cancelled()) return;
  // Starts at INT64_MIN, so a first report of 0 or even a negative value still goes out.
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
  // The token is already encoded JSON, so it is written as is: "tok-1" keeps its quotes and 42
  // stays a number.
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

Server::Server(Implementation implementation) : impl_(std::make_unique<Impl>()) {
  impl_->implementation = std::move(implementation);
}

Server::~Server() = default;

void Server::AfterInitialize(std::function<void()> hook) {
  impl_->after_initialize = std::move(hook);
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
  // Copied before the tool is moved into the entry, since the map key is needed after that move.
  std::string name = tool.name;
  reg.tool = std::move(tool);
  impl_->tools[name] = std::move(reg);
}

base::Status Server::Check() const {
  for (const auto& [name, reg] : impl_->tools) {
    if (!reg.schema_error.ok()) return reg.schema_error;
  }
  return {};
}

}  // namespace quorvel::mcp
