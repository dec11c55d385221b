// The stdio transport on pipes: what reaches the session, how serving ends,
// and what ends it.
#include "mcp/stdio_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "mcp/jsonrpc.h"
#include "mcp/testing/pipes.h"
#include "mcp/testing/session_harness.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using namespace testing;  // the session tests' shared helpers

// Serves a Server with ServeStdio on pipes in a background thread; the test
// plays the client.
class PipeHarness {
 public:
  explicit PipeHarness(Server& server) {
    IgnoreBrokenPipe();
    EXPECT_TRUE(MakePipe(in_));
    EXPECT_TRUE(MakePipe(out_));
    thread_ = std::thread([this, &server] {
      status_ = ServeStdio(server, in_[0], out_[1]);
      done_.Set();
    });
  }
  ~PipeHarness() {
    CloseInput();
    Finish();
    for (int fd : {in_[0], out_[0], out_[1]}) {
      if (fd >= 0) Close(fd);
    }
  }

  // False when the server stopped reading.
  bool Write(const std::string& text) { return WriteAll(in_[1], text); }
  void Send(const std::string& line) { ASSERT_TRUE(Write(line + "\n")); }

  // The next line the server wrote, parsed; fails the test on a line that is
  // not one JSON object.
  json Next() {
    std::string line;
    if (!ReadRawLine(line)) {
      ADD_FAILURE() << "no reply";
      return json();
    }
    json j = json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << line;
    return j;
  }
  // The next raw line, without its "\n"; false at end of output or timeout.
  bool ReadRawLine(std::string& line, std::chrono::milliseconds timeout = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline -
                                                           std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!WaitReadable(out_[0], left)) return false;
      char chunk[65536];
      long n = ReadSome(out_[0], chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, size_t(n));
    }
  }

  void CloseInput() {
    if (in_[1] >= 0) Close(in_[1]);
    in_[1] = -1;
  }
  // Closes the server's end of the input, so a blocked client write fails.
  void CloseServerInput() {
    Close(in_[0]);
    in_[0] = -1;
  }
  void CloseOutputReader() {
    Close(out_[0]);
    out_[0] = -1;
  }
  // Waits for ServeStdio to return and gives its status.
  base::Status Finish() {
    if (thread_.joinable()) {
      EXPECT_TRUE(done_.Wait()) << "ServeStdio did not return";
      thread_.join();
      if (out_[1] >= 0) Close(out_[1]);
      out_[1] = -1;
    }
    return status_;
  }
  bool Finished(std::chrono::milliseconds timeout) { return done_.Wait(timeout); }
  // Everything written after the last line read; call after Finish.
  std::string Rest() {
    std::string line, all;
    while (ReadRawLine(line, milliseconds(1000))) all += line + "\n";
    return all + buf_;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buf_;
  std::thread thread_;
  Latch done_;
  base::Status status_;
};

TEST(StdioTransportTest, UnsupportedSchemaFailsServing) {
  Server server = MakeServer();
  AddEcho(server, ordered_json::parse(R"({"type":"object","patternProperties":{}})"));
  int p[2];
  ASSERT_TRUE(MakePipe(p));
  base::Status st = ServeStdio(server, p[0], p[1]);
  EXPECT_EQ(st.message(),
            R"(tool "echo" input schema: unsupported keyword "patternProperties")");
  Close(p[0]);
  Close(p[1]);
}

TEST(StdioTransportTest, EndOfInputCancelsRunningCalls) {
  Server server = MakeServer();
  Latch started;
  std::atomic<bool> saw_cancel{false};
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Set();
                        saw_cancel = WaitForCancel(cancel, kPatience);
                        return ToolResult{"stopped", true};
                      }});
  PipeHarness h(server);
  h.Send(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  EXPECT_EQ(h.Next()["id"], 1);
  h.Send(Call("2", "slow"));
  ASSERT_TRUE(started.Wait());
  h.CloseInput();
  base::Status st = h.Finish();
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(saw_cancel);
  // The reply of the cancelled call is still written while the client reads.
  std::string rest = h.Rest();
  EXPECT_NE(rest.find("\"stopped\""), std::string::npos) << rest;
}

TEST(StdioTransportTest, RequestsBeforeEndOfInputAreAnswered) {
  Server server = MakeServer();
  AddEcho(server);
  PipeHarness h(server);
  std::string input;
  for (int i = 0; i < 50; ++i) input += Call(std::to_string(i), "echo", "{}") + "\n";
  h.Write(input + Request("50", "tools/list"));  // last line unterminated
  h.CloseInput();
  EXPECT_TRUE(h.Finish().ok());
  std::string rest = h.Rest();
  std::set<int> ids;
  size_t start = 0;
  for (size_t nl; (nl = rest.find('\n', start)) != std::string::npos; start = nl + 1) {
    ids.insert(json::parse(rest.substr(start, nl - start))["id"].get<int>());
  }
  EXPECT_EQ(start, rest.size()) << "output ends without a line break";
  EXPECT_EQ(ids.size(), 51u);
}

TEST(StdioTransportTest, UndecodableInputEndsServing) {
  struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"not json\n", "undecodable message: invalid character 'o' in literal null (expecting 'u')"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n{\"a\":\n", "undecodable message: unexpected end of JSON input"},
      {std::string(kMaxMessageBytes + 2, ' ') + "x", "message exceeds 16777216 bytes"},
  };
  for (const auto& c : cases) {
    Server server = MakeServer();
    PipeHarness h(server);
    std::thread writer([&] { h.Write(c.input); });
    // Serving ends on the bad line even though input stays open.
    EXPECT_TRUE(h.Finished(kPatience));
    base::Status st = h.Finish();
    EXPECT_EQ(st.message(), c.want);
    h.CloseServerInput();
    writer.join();
  }
}

TEST(StdioTransportTest, WriteFailureEndsServing) {
  // Through a worker thread (ping) and on the reader thread (initialize).
  for (std::string method : {"ping", "initialize"}) {
    Server server = MakeServer();
    PipeHarness h(server);
    h.CloseOutputReader();
    h.Send(Request("1", method));
    // Input stays open: the failure must wake the reader by itself.
    EXPECT_TRUE(h.Finished(kPatience)) << method;
    EXPECT_EQ(h.Finish().message(), "write output: broken pipe") << method;
  }
}

}  // namespace
}  // namespace quorvel::mcp
