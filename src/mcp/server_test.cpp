/*
 * Tests the server from the client's side: a harness runs it on a background thread over two
 * pipes, and the test writes request lines and reads reply lines with bounded waits. Replies are
 * often compared byte for byte, which also fixes member order, escaping and the exact text of ids.
 * Handlers signal the test through latches and counters instead of sleeping, so these and the
 * server must be declared before the harness, whose destructor ends serving and joins the thread.
 * Later groups cover batches, the stateless revision and progress notifications.
 */
#include "mcp/server.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp/jsonrpc.h"
#include "server/tools.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Upper bound for anything a test waits for; reached only when broken.
constexpr auto kPatience = seconds(20);

// A one-shot event with a bounded wait.
class Latch {
 public:
  // Notifies while still holding the lock, so a waiter cannot see the flag, return and destroy the
  // condition variable while notify_all is running.
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // Returns true at once when the event has already happened, so Set may come before Wait. False
  // means the timeout passed first.
  bool Wait(std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Counts events; waits for a count with a bound.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  // The count is never reset and is compared with >=, so a test that repeats a step waits for 1,
  // then 2, and cannot miss an event that came early.
  bool WaitFor(int n, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Blocks until `cancel` fires or `timeout` passes; true when cancelled.
bool WaitForCancel(const base::CancelToken& cancel, std::chrono::milliseconds timeout) {
  // Declared before the registration and so destroyed after it, because the callback refers to
  // this latch.
  Latch cancelled;
  base::CancelRegistration reg = cancel.OnCancel([&] { cancelled.Set(); });
  return cancelled.Wait(timeout);
}

// Lists no properties and forbids none, so it accepts any object and refuses only other types.
ordered_json OpenSchema() { return ordered_json::parse(R"({"type":"object"})"); }

// Serves a Server on pipes in a background thread; the test plays the client.
class Harness {
 public:
  // Keeps a reference to the server, and the handlers often refer to locals of the test, so all of
  // those must outlive the harness.
  explicit Harness(Server& server) {
    ::signal(SIGPIPE, SIG_IGN);  // as the program does
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // Started in the constructor's body, when all members exist: the thread writes status_ and
    // done_, which are declared after thread_ and would not yet be built in its initialiser.
    thread_ = std::thread([this, &server] {
      // The status is stored before done_ is set, and Finish joins the thread before reading it,
      // so no lock is needed.
      status_ = server.Serve(in_[0], out_[1]);
      done_.Set();
    });
  }
  // Input is closed first because end of input is what makes Serve return; Finish then joins the
  // thread, and only afterwards are the remaining descriptors closed.
  ~Harness() {
    CloseInput();
    Finish();
    // The functions that close a descriptor early set it to -1, so none is closed twice. The
    // client's end of the input is not in the list because CloseInput has dealt with it.
    for (int fd : {in_[0], out_[0], out_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // False when the server stopped reading.
  bool Write(const std::string& text) {
    // A pipe may take only part of a large text, so the loop continues from the first byte not yet
    // written.
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(in_[1], text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  void Send(const std::string& line) { ASSERT_TRUE(Write(line + "\n")); }

  // The next line the server wrote, parsed; fails the test on a line that is
  // not one JSON object.
  json Next() {
    std::string line;
    if (!ReadRawLine(line)) {
      ADD_FAILURE() << "no reply";
      return json();
    }
    // Parsed without exceptions: a malformed line yields a discarded value, which is not an object
    // and so fails the check below with the line shown.
    json j = json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << line;
    return j;
  }
  // The next raw line, without its "\n"; false at end of output or timeout.
  bool ReadRawLine(std::string& line, std::chrono::milliseconds timeout = kPatience) {
    // The deadline is fixed once, so output that trickles in without a line break cannot extend
    // the wait with every read.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before reading, because one read can bring several lines and the later
      // ones must be handed out without waiting for more output.
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline -
                                                           std::chrono::steady_clock::now());
      // The remainder is cut to whole milliseconds, so less than one millisecond left counts as a
      // timeout.
      if (left.count() <= 0) return false;
      pollfd p = {out_[0], POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return false;
      char chunk[65536];
      ssize_t n = ::read(out_[0], chunk, sizeof chunk);
      // Zero means that all write ends are closed. An unterminated tail stays in buf_, where Rest
      // picks it up.
      if (n <= 0) return false;
      buf_.append(chunk, size_t(n));
    }
  }

  // May be called repeatedly: a test closes the input to end serving, and the destructor calls
  // this again.
  void CloseInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // Closes the server's end of the input, so a blocked client write fails.
  void CloseServerInput() {
    ::close(in_[0]);
    in_[0] = -1;
  }
  void CloseOutputReader() {
    ::close(out_[0]);
    // Marked as closed so that the destructor skips it.
    out_[0] = -1;
  }
  // Waits for Serve to return and gives its status.
  base::Status Finish() {
    // Lets Finish be called more than once: after the first call the thread is no longer joinable,
    // and the stored status is returned again.
    if (thread_.joinable()) {
      EXPECT_TRUE(done_.Wait()) << "Serve did not return";
      thread_.join();
      // Done only after Serve has returned, as it writes here. Once this end is closed, Rest
      // reaches end of output at once instead of waiting for its timeout.
      if (out_[1] >= 0) ::close(out_[1]);
      out_[1] = -1;
    }
    return status_;
  }
  bool Finished(std::chrono::milliseconds timeout) { return done_.Wait(timeout); }
  // Everything written after the last line read; call after Finish.
  std::string Rest() {
    std::string line, all;
    while (ReadRawLine(line, milliseconds(1000))) all += line + "\n";
    // Whatever is left in the buffer has no line break. It is included so that a truncated last
    // line is not overlooked.
    return all + buf_;
  }

 private:
  // Index 0 is the read end and 1 the write end, as pipe() fills them; -1 marks an end that is
  // closed or was never opened.
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buf_;
  std::thread thread_;
  Latch done_;
  base::Status status_;
};

// Builds a request line without its line break. The id and params are inserted as raw JSON, so a
// string id brings its own quotes: Request("1", "ping") gives
// {"jsonrpc":"2.0","id":1,"method":"ping"}. Only the method is quoted here.
std::string Request(const std::string& id, const std::string& method,
                    const std::string& params = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
  // Empty params leave the member out altogether, which the server treats differently from "{}": a
  // tools/call without params is told that an object was expected, one with {} that the tool name
  // is missing.
  if (!params.empty()) line += ",\"params\":" + params;
  return line + "}";
}

// As in Request, arguments are raw JSON and are left out when empty, so a test can tell absent
// arguments from {} and from null.
std::string Call(const std::string& id, const std::string& tool, const std::string& args = "") {
  std::string params = R"({"name":")" + tool + "\"";
  if (!args.empty()) params += ",\"arguments\":" + args;
  return Request(id, "tools/call", params + "}");
}

// The text of a tools/call result, with its error flag.
std::pair<std::string, bool> ToolText(const json& reply) {
  // at() throws when the reply is an error and has no "result", which fails the calling test.
  const json& result = reply.at("result");
  EXPECT_EQ(result.at("content").size(), 1u) << reply;
  EXPECT_EQ(result.at("content")[0].at("type"), "text");
  // A missing "isError" reads as false, since the member appears only on failed calls.
  return {result.at("content")[0].at("text").get<std::string>(), result.value("isError", false)};
}

// The instructions hold <, >, & and quotes so that replies show how these are escaped. Server can
// be neither copied nor moved; returning a temporary works because it is built directly in the
// caller's variable.
Server MakeServer() {
  return Server(Implementation{"zentu-test", "9.9", "Use <care> & \"quotes\""});
}

// The handler returns its arguments as compact JSON, so a reply shows what reached it after
// validation, with keys sorted by nlohmann::json.
void AddEcho(Server& s, ordered_json schema = OpenSchema()) {
  s.AddTool(Tool{"echo", "Echoes its arguments.", std::move(schema),
                 [](const base::CancelToken&, const json& args) {
                   return ToolResult{args.dump(), false};
                 }});
}

// A known revision is echoed back. An unknown one, one that is not a string, and missing params
// all fall back to the newest handshake revision, 2025-11-25.
TEST(ServerTest, InitializeNegotiatesTheVersion) {
  struct {
    std::string params;
    std::string want;
  } cases[] = {
      {R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"c","version":"1"}})",
       "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":7})", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    Server server = MakeServer();
    Harness h(server);
    h.Send(Request("1", "initialize", c.params));
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line));
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + c.want +
                        R"(","capabilities":{"tools":{"listChanged":false}},)"
                        R"("serverInfo":{"name":"zentu-test","version":"9.9"},)"
                        R"("instructions":"Use \u003ccare\u003e \u0026 \"quotes\""}})");
    h.CloseInput();
    EXPECT_TRUE(h.Finish().ok());
    // Nothing may follow the single reply, not even after the input has ended.
    EXPECT_EQ(h.Rest(), "");
  }
}

TEST(ServerTest, InitializeWithoutInstructionsLeavesThemOut) {
  Server server(Implementation{"n", "v", ""});
  Harness h(server);
  h.Send(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  json reply = h.Next();
  // An empty string in the implementation has to drop the member, not send it empty.
  EXPECT_FALSE(reply["result"].contains("instructions")) << reply;
}

TEST(ServerTest, AfterInitializeRunsOnceAfterTheFirstReply) {
  Server server = MakeServer();
  Latch reply_seen;
  std::atomic<int> runs{0};
  // The hook holds the reading thread until the client has the reply: had it
  // run before the reply was written, the reply would never arrive.
  server.AfterInitialize([&] {
    // Counted before the wait, so a second run would show in the total.
    ++runs;
    reply_seen.Wait();
  });
  Harness h(server);
  h.Send(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  // This reply has to arrive while the hook is still blocked; only then is the latch set and the
  // reading thread released.
  EXPECT_EQ(h.Next()["id"], 1);
  reply_seen.Set();
  h.Send(Request("2", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  EXPECT_EQ(h.Next()["id"], 2);
  // The hook runs on the thread that reads messages, so an unwanted second run would come before
  // this ping is read and would be counted by the time its answer arrives.
  h.Send(Request("3", "ping", "{}"));
  EXPECT_EQ(h.Next()["id"], 3);
  h.CloseInput();
  EXPECT_TRUE(h.Finish().ok());
  EXPECT_EQ(runs.load(), 1);
}

TEST(ServerTest, AfterInitializeRunsOnceForAStatelessClient) {
  const std::string meta = R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                           R"("io.modelcontextprotocol/clientCapabilities":{}}})";
  // With or without server/discover first.
  for (std::string first : {"server/discover", "tools/list"}) {
    // A fresh server and session for each variant, because the hook runs once per session.
    Server server = MakeServer();
    std::atomic<int> runs{0};
    server.AfterInitialize([&] { ++runs; });
    Harness h(server);
    // Handshake-era requests do not count.
    h.Send(Request("1", "ping"));
    EXPECT_EQ(h.Next()["id"], 1);
    // The ping has been answered by now, so the count shows that a request without the stateless
    // members did not start the hook.
    EXPECT_EQ(runs.load(), 0);
    h.Send(Request("2", first, meta));
    EXPECT_EQ(h.Next()["id"], 2);
    h.Send(Request("3", "tools/list", meta));
    EXPECT_EQ(h.Next()["id"], 3);
    h.CloseInput();
    EXPECT_TRUE(h.Finish().ok());
    // Checked only after Finish: without discovery the hook runs once the request has been handed
    // to its thread, so the reply can reach the client before the hook has run.
    EXPECT_EQ(runs.load(), 1) << first;
  }
}

// Ids must come back as the client spelled them. Parsed and printed again, 1.5e3 and 1.0 could
// change form, and 12345678901234567890123 does not fit in 64 bits.
TEST(ServerTest, EchoesIdsExactly) {
  Server server = MakeServer();
  Harness h(server);
  for (std::string id : {R"("abc")", "0", "-5", "1.5e3", R"("")", R"("\u00e9\n")", "1.0",
                         "12345678901234567890123"}) {
    h.Send(Request(id, "ping"));
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line));
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }
}

// Errors in a decodable message get an error reply and leave the connection usable, so one harness
// can serve every row. A message whose id cannot be used is answered with a null id.
TEST(ServerTest, AnswersProtocolErrors) {
  Server server = MakeServer();
  AddEcho(server);
  Harness h(server);
  // "Echo" fails although "echo" is registered, which makes tool names case-sensitive. The array
  // is refused because no initialize has chosen the revision that allows batches.
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {Request("1", "resources/list"),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: \"resources/list\""}})"},
      {Call("2", "nope"),
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool \"nope\""}})"},
      {Call("3", "Echo"),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"unknown tool \"Echo\""}})"},
      {Request("4", "tools/call", "{}"),
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params: missing tool name"}})"},
      {Request("5", "tools/call"),
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"invalid params: expected an object"}})"},
      {R"({"id":6,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"invalid request: \"jsonrpc\" must be \"2.0\""}})"},
      {R"([1,2])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: batch messages are not supported"}})"},
      {R"("hello")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: message is not a JSON object"}})"},
  };
  for (const auto& c : cases) {
    // One request is in flight at a time, so the next line must belong to this row.
    h.Send(c.line);
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << c.line;
    EXPECT_EQ(line, c.want);
  }
}

TEST(ServerTest, NotificationsAndClientRepliesGetNoAnswer) {
  Server server = MakeServer();
  Harness h(server);
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/unknown","params":{"x":1}})");
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[]})");
  // A ping without an id is a notification, so even a known method gets no answer.
  h.Send(R"({"jsonrpc":"2.0","method":"ping"})");
  h.Send(R"({"jsonrpc":"2.0","id":"s1","result":{}})");
  // Acts as a marker: if any earlier line had been answered first, the reply read next would not
  // carry this id.
  h.Send(Request("\"last\"", "ping"));
  json reply = h.Next();
  EXPECT_EQ(reply["id"], "last") << reply;
  h.CloseInput();
  EXPECT_TRUE(h.Finish().ok());
  // Catches an unwanted answer written after the marker's, which the check above would miss.
  EXPECT_EQ(h.Rest(), "");
}

TEST(ServerTest, ListsToolsSortedWithSchemasAsGiven) {
  Server server = MakeServer();
  // Registered in an order that is not alphabetical, so the sorted list below cannot come from
  // registration order.
  for (std::string name : {"web_search", "web_fetch", "web_news_research"}) {
    server.AddTool(Tool{name, "About " + name + " & more.",
                        ordered_json::parse(R"({"type":"object","properties":{"z":{"type":"string",)"
                                            R"("description":"last <first>"},"a":{"type":"integer",)"
                                            R"("minimum":1}},"required":["z"],)"
                                            R"("additionalProperties":false})"),
                        [](const base::CancelToken&, const json&) { return ToolResult{}; }});
  }
  Harness h(server);
  h.Send(Request("1", "tools/list", "{}"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  // "z" stays ahead of "a": tools are sorted by name, but the inside of a schema keeps the order
  // it was given because input_schema is an ordered_json. Only the escaping differs from the input
  // text.
  std::string schema =
      R"({"type":"object","properties":{"z":{"type":"string","description":"last \u003cfirst\u003e"},)"
      R"("a":{"type":"integer","minimum":1}},"required":["z"],"additionalProperties":false})";
  std::string want = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)";
  bool first = true;
  for (std::string name : {"web_fetch", "web_news_research", "web_search"}) {
    // Puts commas between entries and none before the first.
    if (!first) want += ",";
    first = false;
    want += R"({"name":")" + name + R"(","description":"About )" + name +
            R"( \u0026 more.","inputSchema":)" + schema + "}";
  }
  want += "]}}";
  EXPECT_EQ(line, want);
}

TEST(ServerTest, CallsToolsWithValidatedArguments) {
  Server server = MakeServer();
  // Uses the schema the program itself advertises for searching, so this also checks that the
  // schema compiles and enforces its limits.
  AddEcho(server, quorvel::server::SearchInputSchema());
  server.AddTool(Tool{"open", "", OpenSchema(), [](const base::CancelToken&, const json& args) {
                        return ToolResult{args.dump(), false};
                      }});
  server.AddTool(Tool{"failing", "", OpenSchema(), [](const base::CancelToken&, const json&) {
                        return ToolResult{"failing failed: boom", true};
                      }});
  Harness h(server);
  // Invalid arguments are reported as a tool result with the error flag set, not as a JSON-RPC
  // error. Absent and null arguments both count as {}: "open" accepts that, while "echo" then
  // misses its required "query".
  struct {
    std::string line;
    std::string text;
    bool is_error;
  } cases[] = {
      {Call("1", "echo", R"({"query":"q","max_results":5.0})"),
       R"({"max_results":5,"query":"q"})", false},
      {Call("2", "echo", R"({"query":"q","max_results":30})"),
       R"(validating "arguments": property "max_results": 30 is greater than maximum 20)", true},
      {Call("3", "echo", R"({"query":"q","safe":true})"),
       R"(validating "arguments": unexpected property "safe")", true},
      {Call("4", "echo", R"({"Query":"q"})"),
       R"(validating "arguments": unexpected property "Query")", true},
      {Call("5", "echo", R"({"query":"q","time_range":"week"})"),
       R"(validating "arguments": property "time_range": "week" is not one of "day", "month", "year")",
       true},
      {Call("6", "echo"), R"(validating "arguments": missing required property "query")", true},
      {Call("7", "echo", "[]"), R"(validating "arguments": got array, want object)", true},
      {Call("8", "open"), "{}", false},
      {Call("9", "open", "null"), "{}", false},
      {Call("10", "failing", "{}"), "failing failed: boom", true},
  };
  for (const auto& c : cases) {
    h.Send(c.line);
    json reply = h.Next();
    auto [text, is_error] = ToolText(reply);
    EXPECT_EQ(text, c.text) << c.line;
    EXPECT_EQ(is_error, c.is_error) << c.line;
    // "isError" is present only when set.
    EXPECT_EQ(reply["result"].contains("isError"), c.is_error) << reply;
  }
}

TEST(ServerTest, ToolTextIsEncodedAsOneJsonString) {
  Server server = MakeServer();
  server.AddTool(Tool{"t", "", OpenSchema(), [](const base::CancelToken&, const json&) {
                        // Mixes what could break the encoding: a backslash sequence that must
                        // survive as text, a real line feed that would otherwise split the
                        // message, characters escaped for HTML, U+2028, and a byte that is not
                        // valid UTF-8 and becomes U+FFFD.
                        return ToolResult{"{\"a\":\"line\\nbreak\"}\n<&>\u2028\xff", false};
                      }});
  Harness h(server);
  h.Send(Call("1", "t"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
            R"("{\"a\":\"line\\nbreak\"}\n\u003c\u0026\u003e\u2028\ufffd"}]}})");
}

TEST(ServerTest, HandlerExceptionBecomesInternalError) {
  Server server = MakeServer();
  server.AddTool(Tool{"throws", "", OpenSchema(), [](const base::CancelToken&, const json& a) {
                        // at() throws because the call passes no arguments and the object is
                        // empty. An exception leaving a thread's function would terminate the
                        // process, so it has to be caught and turned into a reply.
                        return ToolResult{a.at("missing").get<std::string>(), false};
                      }});
  Harness h(server);
  h.Send(Call("1", "throws"));
  json reply = h.Next();
  // -32603 is JSON-RPC's internal error. Only the code is compared, leaving the message free to
  // change.
  EXPECT_EQ(reply["error"]["code"], -32603) << reply;
}

TEST(ServerTest, UnsupportedSchemaFailsServe) {
  Server server = MakeServer();
  AddEcho(server, ordered_json::parse(R"({"type":"object","patternProperties":{}})"));
  // One pipe stands in for both input and output, and no harness is needed, because Serve is
  // expected to refuse before it reads anything.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  base::Status st = server.Serve(p[0], p[1]);
  EXPECT_EQ(st.message(),
            R"(tool "echo" input schema: unsupported keyword "patternProperties")");
  ::close(p[0]);
  ::close(p[1]);
}

TEST(ServerTest, SlowCallDoesNotBlockOthers) {
  Server server = MakeServer();
  AddEcho(server);
  // Both latches are used by the handler's thread, so they are declared before the harness and
  // outlive it.
  Latch release, started;
  server.AddTool(Tool{"gate", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        started.Set();
                        release.Wait();
                        return ToolResult{"released", false};
                      }});
  Harness h(server);
  h.Send(Call("1", "gate"));
  // Waits until the gated handler is running, so the two requests that follow really do compete
  // with a blocked call.
  ASSERT_TRUE(started.Wait());
  h.Send(Request("2", "ping"));
  h.Send(Call("3", "echo", R"({"x":1})"));
  // Both run concurrently, so either may answer first; both answer while
  // the gated call is still running.
  std::set<int> answered = {h.Next()["id"].get<int>(), h.Next()["id"].get<int>()};
  // Both ids must be there while "gate" is still held; a server handling one call at a time would
  // have answered neither.
  EXPECT_EQ(answered, (std::set<int>{2, 3}));
  release.Set();
  json last = h.Next();
  EXPECT_EQ(last["id"], 1);
  EXPECT_EQ(ToolText(last).first, "released");
}

TEST(ServerTest, CancellationReachesTheHandlerAndSuppressesItsReply) {
  Server server = MakeServer();
  // Counters and not latches, because the tool runs once per id and each round has to wait for its
  // own call.
  Counter started, returned;
  std::atomic<bool> saw_cancel{false};
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Add();
                        // Stored before the return is counted, so the test reads the outcome of
                        // the current round once its wait ends.
                        saw_cancel = WaitForCancel(cancel, kPatience);
                        returned.Add();
                        return ToolResult{"cancelled", true};
                      }});
  Harness h(server);
  int round = 0;
  // One string id and one numeric id, since the id in the notice has to match the request's in
  // both forms.
  for (std::string id : {R"("c")", "7"}) {
    ++round;
    h.Send(Call(id, "slow"));
    // Cancelling before the handler runs would test something else, so the test waits until it has
    // started.
    ASSERT_TRUE(started.WaitFor(round));
    // A notice naming another id leaves the call alone.
    h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7x"}})");
    h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
           R"(,"reason":"user gave up"}})");
    // The limit of 5 seconds is shorter than the handler's own 20, so a handler that merely gave
    // up waiting cannot pass for a cancelled one.
    ASSERT_TRUE(returned.WaitFor(round, seconds(5))) << "cancellation did not reach the handler";
    EXPECT_TRUE(saw_cancel);
    // The cancelled call gets no reply: the next line answers the ping.
    h.Send(Request("\"after\"", "ping"));
    EXPECT_EQ(h.Next()["id"], "after");
  }
}

// End of input cancels a running call just as a notice does, but here the reply is still written,
// whereas a call cancelled by its own notice gets none.
TEST(ServerTest, EndOfInputCancelsRunningCalls) {
  Server server = MakeServer();
  Latch started;
  std::atomic<bool> saw_cancel{false};
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Set();
                        saw_cancel = WaitForCancel(cancel, kPatience);
                        return ToolResult{"stopped", true};
                      }});
  Harness h(server);
  h.Send(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  EXPECT_EQ(h.Next()["id"], 1);
  h.Send(Call("2", "slow"));
  ASSERT_TRUE(started.Wait());
  // Sent only after the handler has started, so the call is certain to be running when the input
  // ends.
  h.CloseInput();
  base::Status st = h.Finish();
  // A client closing its input is a normal end, so the status stays ok even though a call was cut
  // short.
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(saw_cancel);
  // The reply of the cancelled call is still written while the client reads.
  std::string rest = h.Rest();
  EXPECT_NE(rest.find("\"stopped\""), std::string::npos) << rest;
}

// End of input cancels running calls, but the echo handler ignores its token, so requests read
// before the end still have to be answered. Ids 0 to 49 are calls and 50 is the list request,
// which makes 51 replies.
TEST(ServerTest, RequestsBeforeEndOfInputAreAnswered) {
  Server server = MakeServer();
  AddEcho(server);
  Harness h(server);
  std::string input;
  for (int i = 0; i < 50; ++i) input += Call(std::to_string(i), "echo", "{}") + "\n";
  h.Write(input + Request("50", "tools/list"));  // last line unterminated
  h.CloseInput();
  // Nothing reads the output before this returns, so the replies have to fit in the pipe's buffer;
  // with much longer ones Serve would block on writing.
  EXPECT_TRUE(h.Finish().ok());
  std::string rest = h.Rest();
  std::set<int> ids;
  size_t start = 0;
  // Each step parses the text between two line breaks and moves start past the second one.
  for (size_t nl; (nl = rest.find('\n', start)) != std::string::npos; start = nl + 1) {
    ids.insert(json::parse(rest.substr(start, nl - start))["id"].get<int>());
  }
  // start equals the size only when the last byte is a line break, so a cut-off final line fails
  // here.
  EXPECT_EQ(start, rest.size()) << "output ends without a line break";
  EXPECT_EQ(ids.size(), 51u);
}

// Input that is not JSON, or a line over the size limit, ends the connection, unlike the invalid
// requests that get an error reply. The last row is just over the limit and has no line break, so
// the server must give up without waiting for the line to end.
TEST(ServerTest, UndecodableInputEndsServing) {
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
    Harness h(server);
    // Written from a thread of its own because the oversized message does not fit in the pipe:
    // once the server stops reading, this write blocks.
    std::thread writer([&] { h.Write(c.input); });
    // Serving ends on the bad line even though input stays open.
    EXPECT_TRUE(h.Finished(kPatience));
    base::Status st = h.Finish();
    EXPECT_EQ(st.message(), c.want);
    // Must come before the join. With no read end left, the blocked write fails, as SIGPIPE is
    // ignored, and the writer can finish.
    h.CloseServerInput();
    writer.join();
  }
}

TEST(ServerTest, WriteFailureEndsServing) {
  // Through a worker thread (ping) and on the reader thread (initialize).
  for (std::string method : {"ping", "initialize"}) {
    Server server = MakeServer();
    Harness h(server);
    // With the only read end closed, the server's next write fails with a broken pipe.
    h.CloseOutputReader();
    h.Send(Request("1", method));
    // Input stays open: the failure must wake the reader by itself.
    EXPECT_TRUE(h.Finished(kPatience)) << method;
    EXPECT_EQ(h.Finish().message(), "write output: broken pipe") << method;
  }
}

// All 200 calls must be running together before any may finish, so their long replies compete for
// the output. A reply broken up by another would not parse or would have the wrong text.
TEST(ServerTest, ManyConcurrentCallsWriteWholeLines) {
  constexpr int kCalls = 200;
  Server server = MakeServer();
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0;
  server.AddTool(Tool{"big", "", OpenSchema(), [&](const base::CancelToken&, const json& args) {
                        std::unique_lock<std::mutex> lock(mu);
                        // The handlers wait on the peak and not on the running count, because the
                        // count falls again as calls finish. A handler waking late would miss the
                        // moment it stood at 200, while the peak stays there.
                        peak = std::max(peak, ++running);
                        cv.notify_all();
                        // Hold every call until all run at once.
                        cv.wait_for(lock, kPatience, [&] { return peak == kCalls; });
                        --running;
                        // Released before the large text is built, so the handlers do not take
                        // turns on that work.
                        lock.unlock();
                        int n = args.at("n").get<int>();
                        // Length and letter both depend on the call: n = 27 gives 20027 times "b".
                        // Text delivered under the wrong id therefore fails the comparison.
                        return ToolResult{std::string(20000 + n, char('a' + n % 26)), false};
                      }});
  Harness h(server);
  std::thread writer([&] {
    for (int i = 0; i < kCalls; ++i) h.Send(Call(std::to_string(i), "big", R"({"n":)" + std::to_string(i) + "}"));
  });
  std::set<int> seen;
  for (int i = 0; i < kCalls; ++i) {
    json reply = h.Next();
    int n = reply["id"].get<int>();
    // Replies may come in any order, so ids are collected in a set; its size at the end shows that
    // none was missing or repeated.
    seen.insert(n);
    EXPECT_EQ(ToolText(reply).first, std::string(20000 + n, char('a' + n % 26)));
  }
  writer.join();
  EXPECT_EQ(seen.size(), size_t(kCalls));
  EXPECT_EQ(peak, kCalls);
}

TEST(ServerTest, ListsTitlesAndAnnotationsWhereGiven) {
  Server server = MakeServer();
  // The handlers are null because the tools are only listed, never called. Each hint is the
  // opposite of its default, so a default printed in place of the given value would show.
  server.AddTool(Tool{"hinted", "d", OpenSchema(), nullptr, "Hinted tool",
                      ToolAnnotations{.read_only = true, .destructive = false, .idempotent = true,
                                      .open_world = false}});
  // Without a title or annotations, both members must be absent from the list, not empty.
  server.AddTool(Tool{"plain", "d", OpenSchema(), nullptr});
  Harness h(server);
  h.Send(Request("1", "tools/list"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"
            R"({"name":"hinted","title":"Hinted tool","description":"d","inputSchema":{"type":"object"},)"
            R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,)"
            R"("openWorldHint":false}},)"
            R"({"name":"plain","description":"d","inputSchema":{"type":"object"}}]}})");
}

// ---- batches (revision 2025-03-26 only) ----

std::string Initialize(Harness& h, const std::string& version) {
  // Performs the handshake and returns the revision the server chose, so callers can assert that
  // it is the one they need before sending batches.
  h.Send(Request("\"init\"", "initialize", R"({"protocolVersion":")" + version + R"("})"));
  return h.Next()["result"]["protocolVersion"].get<std::string>();
}

// The next line as a batch reply: its elements keyed by their id's text.
std::map<std::string, json> NextBatch(Harness& h) {
  // Elements of a batch may be answered in any order, so they are looked up by id. The key is the
  // id printed as JSON: a string id keeps its quotes, and 2.50 is found under 2.5 because parsing
  // has dropped the zero.
  std::string line;
  std::map<std::string, json> by_id;
  if (!h.ReadRawLine(line)) {
    ADD_FAILURE() << "no reply";
    return by_id;
  }
  json replies = json::parse(line, nullptr, false);
  EXPECT_TRUE(replies.is_array() && !replies.empty()) << line;
  for (const json& reply : replies) {
    EXPECT_EQ(reply.value("jsonrpc", ""), "2.0") << line;
    std::string key = reply.value("id", json()).dump();
    EXPECT_FALSE(by_id.count(key) && key != "null") << "id answered twice: " << line;
    // Several errors can share the null id. Adding the current map size keeps them apart: with
    // three entries stored, the next null becomes "null#3".
    if (by_id.count(key)) key.append("#").append(std::to_string(by_id.size()));
    by_id[key] = reply;
  }
  return by_id;
}

TEST(ServerTest, BatchesAreAnsweredWithOneArrayUnder20250326) {
  Server server = MakeServer();
  AddEcho(server);
  Harness h(server);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  // Nine elements, two of which get no answer: the notification and the client's own reply.
  h.Send(std::string("[") + Call("1", "echo", R"({"a":1})") + R"(,{"jsonrpc":"2.0","method":"notifications/x"},)" +
         Request("\"p\"", "ping") + "," + Request("2.50", "nope/method") + R"(,5,{"jsonrpc":"1.0","id":6,"method":"ping"},)" +
         Request("7", "initialize", R"({"protocolVersion":"2025-03-26"})") + R"(,[1],{"jsonrpc":"2.0","id":8,"result":{}}])");
  std::map<std::string, json> replies = NextBatch(h);
  // Answers for 1, "p", 2.50, 6 and 7, plus two errors with a null id for the bare 5 and the
  // nested [1].
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(ToolText(replies["1"]).first, R"({"a":1})");
  EXPECT_EQ(replies["\"p\""]["result"], json::object());
  EXPECT_EQ(replies["2.5"]["error"]["code"], -32601);
  EXPECT_EQ(replies["6"]["error"]["message"], R"(invalid request: "jsonrpc" must be "2.0")");
  // Refused even though it asks for the revision already in use; a batch cannot change the
  // handshake.
  EXPECT_EQ(replies["7"]["error"]["message"], "invalid request: initialize may not be part of a batch");
  std::multiset<std::string> null_id_errors;
  for (const auto& [key, reply] : replies) {
    // Matches the first null key as well as those given a suffix by NextBatch.
    if (key.rfind("null", 0) == 0) null_id_errors.insert(reply["error"]["message"].get<std::string>());
  }
  EXPECT_EQ(null_id_errors, (std::multiset<std::string>{"invalid request: message is not a JSON object",
                                                        "invalid request: a batch may not hold a batch"}));

  struct {
    std::string line;
    std::string want;
  } single_line[] = {
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: empty batch"}})"},
      // Only notifications and client replies: nothing at all, so the next
      // line answers the ping that follows.
      {R"([{"jsonrpc":"2.0","method":"notifications/a"},{"jsonrpc":"2.0","id":3,"result":{}}])" "\n" +
           Request("9", "ping"),
       R"({"jsonrpc":"2.0","id":9,"result":{}})"},
  };
  for (const auto& c : single_line) {
    h.Send(c.line);
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << c.line;
    EXPECT_EQ(line, c.want);
  }
  // Ids keep their exact text inside a batch.
  h.Send(std::string("[") + Request("1.0", "ping") + "," + Request(R"("\u0041")", "ping") + "]");
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_TRUE(line == R"([{"jsonrpc":"2.0","id":1.0,"result":{}},{"jsonrpc":"2.0","id":"\u0041","result":{}}])" ||
              line == R"([{"jsonrpc":"2.0","id":"\u0041","result":{}},{"jsonrpc":"2.0","id":1.0,"result":{}}])")
      << line;
}

TEST(ServerTest, BatchesAreInvalidRequestsOutside20250326) {
  const std::string refused =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: batch messages are not supported"}})";
  // The empty version stands for a client that has not initialised at all; the other three are
  // handshake revisions without batches.
  for (std::string version : {"", "2024-11-05", "2025-06-18", "2025-11-25"}) {
    Server server = MakeServer();
    Harness h(server);
    if (!version.empty()) {
      ASSERT_EQ(Initialize(h, version), version);
    }
    // An empty array gets the same refusal as a filled one here, whereas under 2025-03-26 it has
    // an error of its own.
    for (std::string batch : {std::string("[") + Request("1", "ping") + "]", std::string("[]")}) {
      h.Send(batch);
      std::string line;
      ASSERT_TRUE(h.ReadRawLine(line)) << version;
      EXPECT_EQ(line, refused) << version << " " << batch;
    }
  }
  // The revision of the last initialize counts.
  Server server = MakeServer();
  Harness h(server);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  // The second handshake replaces the first, so batches that were allowed a moment ago are refused
  // again.
  ASSERT_EQ(Initialize(h, "2025-06-18"), "2025-06-18");
  h.Send(std::string("[") + Request("1", "ping") + "]");
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line, refused);
}

TEST(ServerTest, BatchCallsRunConcurrentlyAndCanBeCancelled) {
  Server server = MakeServer();
  Latch released, cancelled;
  // "wait" returns only once "release", a later element, has run.
  server.AddTool(Tool{"wait", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        // If elements ran one after another, this call would time out before
                        // "release" ran and would answer "stuck".
                        return ToolResult{released.Wait() ? "waited" : "stuck", false};
                      }});
  server.AddTool(Tool{"release", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        released.Set();
                        return ToolResult{"released", false};
                      }});
  Counter started;
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Add();
                        if (WaitForCancel(cancel, kPatience)) cancelled.Set();
                        return ToolResult{"cancelled", true};
                      }});
  Harness h(server);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  h.Send(std::string("[") + Call("1", "wait") + "," + Call("2", "release") + "," + Call("3", "slow") + "]");
  // The cancel notice must find the call running, so it is sent only once the handler has started.
  ASSERT_TRUE(started.WaitFor(1));
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  std::map<std::string, json> replies = NextBatch(h);
  // A zero timeout only looks at the latch: the batch's line is expected after all its calls have
  // ended, so the handler must already have seen the cancellation.
  EXPECT_TRUE(cancelled.Wait(milliseconds(0)));
  ASSERT_EQ(replies.size(), 2u);  // the cancelled call has no reply
  EXPECT_EQ(ToolText(replies["1"]).first, "waited");
  EXPECT_EQ(ToolText(replies["2"]).first, "released");
  // A batch whose only call is cancelled writes nothing.
  h.Send(std::string("[") + Call("4", "slow") + "]");
  // The counter still includes the call from the first batch, so the second start is number 2.
  ASSERT_TRUE(started.WaitFor(2));
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})");
  h.Send(Request("5", "ping"));
  EXPECT_EQ(h.Next()["id"], 5);
  std::string line;
  // The ping may overtake a late batch line, so the output is watched for another 200 milliseconds
  // to confirm that nothing is written.
  EXPECT_FALSE(h.ReadRawLine(line, milliseconds(200))) << line;
}

// ---- the stateless revision (2026-07-28) ----

const char kModernMeta[] =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"},)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// Builds params for a stateless request: members such as "name":"echo" come first, then a comma
// and the _meta member. With no members the comma is dropped, as {,"_meta":...} would not be JSON.
std::string ModernParams(const std::string& members = "") {
  return "{" + members + (members.empty() ? "" : ",") + kModernMeta + "}";
}

// The tail shared by stateless results. It closes its own objects but not the result or the reply,
// so the expected lines add "}}".
const char kServerInfoMeta[] =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zentu-test","version":"9.9"}})";

// Needs no initialize: every request carries the revision and capabilities itself. Results gain a
// result type and server information, and the two listings also carry cache hints.
TEST(ServerTest, ModernRequestsGetModernResults) {
  Server server = MakeServer();
  server.AddTool(Tool{"echo", "d", OpenSchema(),
                      [](const base::CancelToken&, const json& args) { return ToolResult{args.dump(), false}; },
                      "Echo", ToolAnnotations{}});
  Harness h(server);
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {Request("1", "server/discover", ModernParams()),
       R"({"jsonrpc":"2.0","id":1,"result":{"supportedVersions":["2026-07-28"],)"
       R"("capabilities":{"tools":{"listChanged":false}},)"
       R"("instructions":"Use \u003ccare\u003e \u0026 \"quotes\"","ttlMs":0,"cacheScope":"public",)" +
           std::string(kServerInfoMeta) + "}}"},
      {Request("2", "tools/list", ModernParams()),
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo","title":"Echo","description":"d",)"
       R"("inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":true,)"
       R"("idempotentHint":false,"openWorldHint":true}}],"ttlMs":0,"cacheScope":"public",)" +
           std::string(kServerInfoMeta) + "}}"},
      {Request("3", "tools/call", ModernParams(R"("name":"echo","arguments":{"a":1})")),
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"a\":1}"}],)" +
           std::string(kServerInfoMeta) + "}}"},
      {Request("4", "tools/call", ModernParams(R"("name":"echo","arguments":[])")),
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":)"
       R"("validating \"arguments\": got array, want object"}],"isError":true,)" +
           std::string(kServerInfoMeta) + "}}"},
      // clientInfo is optional.
      {Request("5", "tools/list",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"x":{}}}})"),
       ""},
  };
  for (const auto& c : cases) {
    h.Send(c.line);
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << c.line;
    // An empty expectation means that only the result type is checked, which is enough to show
    // that the request was served without clientInfo.
    if (c.want.empty()) {
      EXPECT_EQ(json::parse(line)["result"]["resultType"], "complete") << line;
    } else {
      EXPECT_EQ(line, c.want);
    }
  }
}

TEST(ServerTest, ModernRequestsGetModernErrors) {
  Server server = MakeServer();
  AddEcho(server);
  Harness h(server);
  // The raw string uses the delimiter j because the text contains a closing parenthesis followed
  // by a quote, which would end an ordinary one. It leaves out the start of the reply, so each row
  // supplies its own id.
  const std::string missing =
      R"j("error":{"code":-32602,"message":"invalid params: _meta needs \"io.modelcontextprotocol/protocolVersion\" (a string) and \"io.modelcontextprotocol/clientCapabilities\" (an object)"}})j";
  // Either of the two _meta members is enough to have a request judged by the stateless rules,
  // which then demand both with the right types. server/discover is held to them even without
  // params. An unsupported revision gets its own error, which lists what the server does support.
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {Request("1", "server/discover"), R"({"jsonrpc":"2.0","id":1,)" + missing},
      {Request("2", "server/discover", "{}"), R"({"jsonrpc":"2.0","id":2,)" + missing},
      {Request("3", "tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})"),
       R"({"jsonrpc":"2.0","id":3,)" + missing},
      {Request("4", "tools/list", R"({"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}})"),
       R"({"jsonrpc":"2.0","id":4,)" + missing},
      {Request("5", "tools/call",
               R"({"name":"echo","_meta":{"io.modelcontextprotocol/protocolVersion":2026,"io.modelcontextprotocol/clientCapabilities":{}}})"),
       R"({"jsonrpc":"2.0","id":5,)" + missing},
      {Request("6", "server/discover",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}})"),
       R"({"jsonrpc":"2.0","id":6,)" + missing},
      {Request("\"v\"", "server/discover",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"v999.0.0","io.modelcontextprotocol/clientCapabilities":{}}})"),
       R"({"jsonrpc":"2.0","id":"v","error":{"code":-32022,"message":"unsupported protocol version \"v999.0.0\"",)"
       R"("data":{"supported":["2026-07-28"],"requested":"v999.0.0"}}})"},
      // A handshake revision is not one the stateless form speaks.
      {Request("8", "tools/list",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}}})"),
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32022,"message":"unsupported protocol version \"2025-11-25\"",)"
       R"("data":{"supported":["2026-07-28"],"requested":"2025-11-25"}}})"},
      {Request("9", "tools/call", ModernParams(R"("name":"nope")")),
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"unknown tool \"nope\""}})"},
  };
  for (const auto& c : cases) {
    h.Send(c.line);
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << c.line;
    EXPECT_EQ(line, c.want);
  }
  // The methods the revision removed, and unknown ones, are not found.
  for (std::string method : {"initialize", "ping", "logging/setLevel", "resources/subscribe",
                             "subscriptions/listen", "unknown/method"}) {
    // The same _meta as in successful requests, so the method alone causes the error. "ping" and
    // "initialize" work without it and are unknown with it.
    h.Send(Request("10", method, ModernParams()));
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << method;
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"method not found: \")" +
                        method + R"(\""}})");
  }
}

TEST(ServerTest, ModernRequestsLeaveTheHandshakeAlone) {
  Server server = MakeServer();
  AddEcho(server);
  Harness h(server);
  // Asks for the batch revision in its params, but _meta marks it as stateless, so it is refused
  // and must not take effect as a handshake.
  h.Send(Request("1", "initialize", ModernParams(R"("protocolVersion":"2025-03-26")")));
  EXPECT_EQ(h.Next()["error"]["code"], -32601);
  h.Send(Request("2", "server/discover", ModernParams()));
  EXPECT_EQ(h.Next()["result"]["supportedVersions"], json::array({"2026-07-28"}));
  // No handshake happened: batches are still refused.
  h.Send(std::string("[") + Request("3", "ping") + "]");
  // -32600 is the refusal of batches; had the first request been taken as a handshake, the ping
  // inside would have been answered.
  EXPECT_EQ(h.Next()["error"]["code"], -32600);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  // Handshake-era results stay as they were, beside modern ones.
  h.Send(Request("4", "tools/list"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":4,"result":{"tools":[{"name":"echo",)"
                  R"("description":"Echoes its arguments.","inputSchema":{"type":"object"}}]}})");
  // A _meta that holds only a progress token does not make a request stateless, so the plain
  // result is expected.
  h.Send(Request("5", "ping", R"({"_meta":{"progressToken":1}})"));
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":5,"result":{}})");
  // A modern request inside a batch is served by its own revision.
  h.Send(std::string("[") + Request("6", "tools/call", ModernParams(R"("name":"echo")")) + "]");
  ASSERT_TRUE(h.ReadRawLine(line));
  // A batch of one is still answered with an array, hence the index.
  EXPECT_EQ(json::parse(line)[0]["result"]["resultType"], "complete") << line;
}

}  // namespace
}  // namespace quorvel::mcp

namespace quorvel::mcp {
namespace {

// Adds a tool whose handler is null and whose progress handler is used instead. Of its four
// reports only 1 and 3 may reach the client, as the others do not exceed the last one sent.
void AddStepper(Server& s) {
  Tool tool{"steps", "Reports progress.", OpenSchema(), nullptr};
  tool.progress_handler = [](const base::CancelToken&, const json&, Progress& progress) {
    progress.Report(1, 0, "searched 1 of 1 queries");
    progress.Report(1, 3, "again");   // not above the last: dropped
    progress.Report(3, 3, "read 2 of 2 pages");
    progress.Report(2, 3, "late");    // going back: dropped
    // The reply says whether the client's token was recognised, which the test can compare even
    // when no notification is sent.
    return ToolResult{progress.wanted() ? "wanted" : "not wanted", false};
  };
  s.AddTool(std::move(tool));
}

TEST(ProgressTest, NotificationsPrecedeTheReplyOnlyWithAToken) {
  Server server = MakeServer();
  AddStepper(server);
  Harness h(server);
  // An object is not a valid token, so it counts as none: the call still succeeds, only without
  // notifications.
  struct Case {
    std::string meta;   // the _meta member of the params, or empty
    std::string token;  // as echoed, or empty for none
  } cases[] = {
      {R"("_meta":{"progressToken":"tok-1"},)", R"("tok-1")"},
      {R"("_meta":{"progressToken":42},)", "42"},
      {"", ""},
      {R"("_meta":{},)", ""},
      {R"("_meta":{"progressToken":{"x":1}},)", ""},  // neither string nor integer
  };
  int id = 1;
  for (const Case& c : cases) {
    h.Send(Request(std::to_string(id), "tools/call", "{" + c.meta + R"("name":"steps","arguments":{}})"));
    std::string line;
    if (!c.token.empty()) {
      ASSERT_TRUE(h.ReadRawLine(line));
      // The first report passes a total of 0, so the member is left out; the next line, sent with
      // a total of 3, includes it.
      EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)" +
                          c.token + R"(,"progress":1,"message":"searched 1 of 1 queries"}})");
      ASSERT_TRUE(h.ReadRawLine(line));
      EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)" +
                          c.token + R"(,"progress":3,"total":3,"message":"read 2 of 2 pages"}})");
    }
    // Without a token the very next line must be the reply, so a stray notification would fail
    // here for its missing id.
    json reply = h.Next();
    EXPECT_EQ(reply["id"], id) << c.meta;
    EXPECT_EQ(ToolText(reply).first, c.token.empty() ? "not wanted" : "wanted");
    ++id;
  }
  h.CloseInput();
  EXPECT_TRUE(h.Finish().ok());
  EXPECT_EQ(h.Rest(), "");
}

TEST(ProgressTest, NothingAfterCloseOrCancellation) {
  std::vector<std::string> lines;
  base::CancelSource source;
  {
    // The token is passed as encoded JSON, quotes included, and goes into the line unchanged.
    Progress progress("\"t\"", [&](const std::string& line) { lines.push_back(line); }, source.token());
    progress.Report(1, 0, "");
    progress.Close();
    // 2 is above 1 and would otherwise be sent, so only the Close before it can explain its
    // absence.
    progress.Report(2, 0, "");
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":"
                      "{\"progressToken\":\"t\",\"progress\":1}}\n");
  // Made before the source is cancelled, which shows that Report looks at the token on each call
  // and not just at construction.
  Progress cancelled("\"t\"", [&](const std::string& line) { lines.push_back(line); }, source.token());
  source.Cancel();
  cancelled.Report(5, 0, "x");
  EXPECT_EQ(lines.size(), 1u);
  // A default reporter holds an empty std::function, which throws when called. Report has to
  // return on the missing token before it gets that far.
  Progress none;
  none.Report(1, 0, "x");  // no token: nothing to send to
  EXPECT_FALSE(none.wanted());
}

}  // namespace
}  // namespace quorvel::mcp
