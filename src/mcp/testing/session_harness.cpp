#include "mcp/testing/session_harness.h"

#include <gtest/gtest.h>

namespace quorvel::mcp::testing {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;

void Latch::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = true;
  cv_.notify_all();
}

bool Latch::Wait(milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return set_; });
}

void Counter::Add() {
  std::lock_guard<std::mutex> lock(mu_);
  ++n_;
  cv_.notify_all();
}

bool Counter::WaitFor(int n, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return n_ >= n; });
}

bool WaitForCancel(const base::CancelToken& cancel, milliseconds timeout) {
  Latch cancelled;
  base::CancelRegistration reg = cancel.OnCancel([&] { cancelled.Set(); });
  return cancelled.Wait(timeout);
}

ordered_json OpenSchema() { return ordered_json::parse(R"({"type":"object"})"); }

std::string Request(const std::string& id, const std::string& method, const std::string& params) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
  if (!params.empty()) line += ",\"params\":" + params;
  return line + "}";
}

std::string Call(const std::string& id, const std::string& tool, const std::string& args) {
  std::string params = R"({"name":")" + tool + "\"";
  if (!args.empty()) params += ",\"arguments\":" + args;
  return Request(id, "tools/call", params + "}");
}

std::pair<std::string, bool> ToolText(const json& reply) {
  const json& result = reply.at("result");
  EXPECT_EQ(result.at("content").size(), 1u) << reply;
  EXPECT_EQ(result.at("content")[0].at("type"), "text");
  return {result.at("content")[0].at("text").get<std::string>(), result.value("isError", false)};
}

Server MakeServer() {
  return Server(Implementation{"zentu-test", "9.9", "Use <care> & \"quotes\""});
}

void AddEcho(Server& s, ordered_json schema) {
  s.AddTool(Tool{"echo", "Echoes its arguments.", std::move(schema),
                 [](const base::CancelToken&, const json& args) {
                   return ToolResult{args.dump(), false};
                 }});
}

SessionHarness::SessionHarness(const Server& server, memory::Budget* memory)
    : session_(server, output_, {}, nullptr, nullptr, memory) {
  thread_ = std::thread([this] { Serve(); });
}

SessionHarness::~SessionHarness() {
  CloseInput();
  Finish();
}

void SessionHarness::Serve() {
  base::Status failure;
  for (;;) {
    std::string line;
    bool woken = false;
    {
      std::unique_lock<std::mutex> lock(in_mu_);
      in_cv_.wait(lock, [&] { return !input_.empty() || input_closed_ || woken_; });
      if (woken_) {
        woken = true;
        woken_ = false;
      } else if (input_.empty()) {
        break;  // input closed and drained
      } else {
        line = std::move(input_.front());
        input_.pop_front();
      }
    }
    // The session is called without the input lock: its sends take it.
    failure = woken ? session_.OutputError() : session_.HandleLine(line);
    if (!failure.ok()) break;
  }
  session_.End(failure.ok());
  status_ = failure;
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    ended_ = true;
    out_cv_.notify_all();
  }
  done_.Set();
}

base::Status SessionHarness::MemoryOutput::Send(const std::string& line) {
  base::Status error;
  {
    std::lock_guard<std::mutex> lock(h_.out_mu_);
    if (h_.fail_with_.ok()) {
      h_.sent_ += line;
      h_.out_cv_.notify_all();
      return {};
    }
    ++h_.failed_sends_;
    error = h_.fail_with_;
  }
  // Wakes the serving thread, as a transport's reader is woken.
  std::lock_guard<std::mutex> lock(h_.in_mu_);
  h_.woken_ = true;
  h_.in_cv_.notify_all();
  return error;
}

void SessionHarness::Send(const std::string& text) {
  std::lock_guard<std::mutex> lock(in_mu_);
  ASSERT_FALSE(input_closed_) << "input already closed";
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    input_.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  in_cv_.notify_all();
}

json SessionHarness::Next() {
  std::string line;
  if (!ReadRawLine(line)) {
    ADD_FAILURE() << "no reply";
    return json();
  }
  json j = json::parse(line, nullptr, false);
  EXPECT_TRUE(j.is_object()) << line;
  return j;
}

bool SessionHarness::ReadRawLine(std::string& line, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(out_mu_);
  bool got = out_cv_.wait_for(lock, timeout, [&] {
    return sent_.find('\n') != std::string::npos || ended_;
  });
  size_t nl = sent_.find('\n');
  if (!got || nl == std::string::npos) return false;
  line = sent_.substr(0, nl);
  sent_.erase(0, nl + 1);
  return true;
}

void SessionHarness::CloseInput() {
  std::lock_guard<std::mutex> lock(in_mu_);
  input_closed_ = true;
  in_cv_.notify_all();
}

void SessionHarness::FailOutput(base::Status error) {
  std::lock_guard<std::mutex> lock(out_mu_);
  fail_with_ = std::move(error);
}

int SessionHarness::failed_sends() {
  std::lock_guard<std::mutex> lock(out_mu_);
  return failed_sends_;
}

base::Status SessionHarness::Finish() {
  if (thread_.joinable()) {
    EXPECT_TRUE(done_.Wait()) << "the session did not end";
    thread_.join();
  }
  return status_;
}

bool SessionHarness::Finished(milliseconds timeout) { return done_.Wait(timeout); }

std::string SessionHarness::Rest() {
  std::lock_guard<std::mutex> lock(out_mu_);
  return std::exchange(sent_, std::string());
}

}  // namespace quorvel::mcp::testing
