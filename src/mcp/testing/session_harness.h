// Test helper: drives a Session the way a transport does, from memory
// instead of descriptors, plus the small builders the session tests share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/cancel.h"
#include "base/status.h"
#include "mcp/server.h"
#include "mcp/session.h"

namespace quorvel::mcp::testing {

// Upper bound for anything a test waits for; reached only when broken.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(20);

// A one-shot event with a bounded wait.
class Latch {
 public:
  void Set();
  bool Wait(std::chrono::milliseconds timeout = kPatience);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;  // guarded by mu_
};

// Counts events; waits for a count with a bound.
class Counter {
 public:
  void Add();
  bool WaitFor(int n, std::chrono::milliseconds timeout = kPatience);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;  // guarded by mu_
};

// Blocks until `cancel` fires or `timeout` passes; true when cancelled.
bool WaitForCancel(const base::CancelToken& cancel, std::chrono::milliseconds timeout);

// {"type":"object"}: any object.
nlohmann::ordered_json OpenSchema();

// A request line; `params` is encoded JSON, left out when empty.
std::string Request(const std::string& id, const std::string& method, const std::string& params = "");
// A tools/call request line; `args` is encoded JSON, left out when empty.
std::string Call(const std::string& id, const std::string& tool, const std::string& args = "");
// The text of a tools/call result, with its error flag.
std::pair<std::string, bool> ToolText(const nlohmann::json& reply);

// A server with instructions that need escaping, and no tools.
Server MakeServer();
// Adds the tool "echo", whose result is its arguments as JSON text.
void AddEcho(Server& s, nlohmann::ordered_json schema = OpenSchema());

// Runs a Session on a thread of its own that takes the lines the test sends,
// one at a time, as a transport's reading thread would; the test plays the
// client and reads what the session sends.
class SessionHarness {
 public:
  // With `memory`, the session takes each line's memory from it.
  explicit SessionHarness(const Server& server, memory::Budget* memory = nullptr);
  ~SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // Hands the session the lines of `text` (split at each "\n"), one at a
  // time.
  void Send(const std::string& text);
  // The next line sent, parsed; fails the test on a line that is not one
  // JSON object.
  nlohmann::json Next();
  // The next line sent, without its "\n"; false after the end or a timeout.
  bool ReadRawLine(std::string& line, std::chrono::milliseconds timeout = kPatience);
  // No more input: the session ends once the lines sent are handled.
  void CloseInput();
  // From now on every line the session sends fails with `error`.
  void FailOutput(base::Status error);
  // How many lines the session tried to send after FailOutput.
  int failed_sends();
  // Waits for the session to end and gives the error that ended it.
  base::Status Finish();
  bool Finished(std::chrono::milliseconds timeout);
  // Everything sent after the last line read; call after Finish.
  std::string Rest();

 private:
  class MemoryOutput : public Output {
   public:
    explicit MemoryOutput(SessionHarness& h) : h_(h) {}
    base::Status Send(const std::string& line) override;

   private:
    SessionHarness& h_;
  };

  void Serve();

  MemoryOutput output_{*this};
  Session session_;

  std::mutex in_mu_;
  std::condition_variable in_cv_;
  std::deque<std::string> input_;  // guarded by in_mu_
  bool input_closed_ = false;      // guarded by in_mu_
  bool woken_ = false;             // guarded by in_mu_: the output failed

  std::mutex out_mu_;
  std::condition_variable out_cv_;
  std::string sent_;             // guarded by out_mu_
  bool ended_ = false;           // guarded by out_mu_
  base::Status fail_with_;       // guarded by out_mu_
  int failed_sends_ = 0;         // guarded by out_mu_

  base::Status status_;  // written by the serving thread before done_
  Latch done_;
  std::thread thread_;
};

}  // namespace quorvel::mcp::testing
