// The protocol core in the handshake era: handshake, errors, listing and
// calling tools, one message at a time.
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "mcp/jsonrpc.h"
#include "mcp/testing/session_harness.h"
#include "mcp/testing/schemas.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace testing;  // the session tests' shared helpers

// Checks a session's answers to single messages: the handshake and its hook, exact ids, protocol
// errors, tool listings and calls, and the end of a session when output fails. Tests register
// tools and hooks on a Server, then drive a SessionHarness built on it, comparing raw lines where
// order or escaping matters. Where silence is expected, a later ping or the output left after
// Finish shows that nothing extra was written. To collect that remainder, input is closed first,
// then Finish is called, then Rest.
TEST(SessionTest, InitializeNegotiatesTheVersion) {
  // A revision the server knows is echoed back. An unknown date, a number in place of a string, or
  // no version at all falls back to 2025-11-25.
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
    // Each row gets its own session, so the answer depends on that row's params alone.
    Server server = MakeServer();
    SessionHarness h(server);
    h.Send(Request("1", "initialize", c.params));
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line));
    // Compared as text to pin the member order and the escaping of <, > and & in the instructions,
    // which parsing would hide.
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + c.want +
                        R"(","capabilities":{"tools":{"listChanged":false}},)"
                        R"("serverInfo":{"name":"zentu-test","version":"9.9"},)"
                        R"("instructions":"Use \u003ccare\u003e \u0026 \"quotes\""}})");
    h.CloseInput();
    EXPECT_TRUE(h.Finish().ok());
    // With the session finished no more output can follow, so an empty rest means initialize
    // produced exactly one line.
    EXPECT_EQ(h.Rest(), "");
  }
}

TEST(SessionTest, InitializeWithoutInstructionsLeavesThemOut) {
  // The empty third field must drop "instructions" from the reply entirely rather than send an
  // empty string.
  Server server(Implementation{"n", "v", ""});
  SessionHarness h(server);
  h.Send(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  json reply = h.Next();
  EXPECT_FALSE(reply["result"].contains("instructions")) << reply;
}

TEST(SessionTest, AfterInitializeRunsOnceAfterTheFirstReply) {
  Server server = MakeServer();
  // Outlives the harness declared below, so the hook can still use it while the session shuts
  // down.
  Latch reply_seen;
  std::atomic<int> runs{0};
  // The hook holds the reading thread until the client has the reply: had it
  // run before the reply was written, the reply would never arrive.
  server.AfterInitialize([&] {
    ++runs;
    reply_seen.Wait();
  });
  SessionHarness h(server);
  h.Send(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  EXPECT_EQ(h.Next()["id"], 1);
  // Releases the hook; until then the reading thread is held and the next request could not be
  // handled.
  reply_seen.Set();
  // A repeated handshake is answered like the first but must not trigger the hook again.
  h.Send(Request("2", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  EXPECT_EQ(h.Next()["id"], 2);
  h.Send(Request("3", "ping", "{}"));
  EXPECT_EQ(h.Next()["id"], 3);
  h.CloseInput();
  EXPECT_TRUE(h.Finish().ok());
  // Read only after Finish, so a second run that started late would be counted too.
  EXPECT_EQ(runs.load(), 1);
}

TEST(SessionTest, AfterInitializeRunsOnceForAStatelessClient) {
  // The smallest _meta that makes a request modern: the revision and the capabilities, with no
  // clientInfo.
  const std::string meta = R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                           R"("io.modelcontextprotocol/clientCapabilities":{}}})";
  // With or without server/discover first.
  for (std::string first : {"server/discover", "tools/list"}) {
    Server server = MakeServer();
    std::atomic<int> runs{0};
    server.AfterInitialize([&] { ++runs; });
    SessionHarness h(server);
    // Handshake-era requests do not count.
    h.Send(Request("1", "ping"));
    EXPECT_EQ(h.Next()["id"], 1);
    // A ping without _meta belongs to the handshake era, and without an initialize it must leave
    // the hook untouched.
    EXPECT_EQ(runs.load(), 0);
    h.Send(Request("2", first, meta));
    EXPECT_EQ(h.Next()["id"], 2);
    // A second modern request checks that the hook fires for the first one only, not per request.
    h.Send(Request("3", "tools/list", meta));
    EXPECT_EQ(h.Next()["id"], 3);
    h.CloseInput();
    EXPECT_TRUE(h.Finish().ok());
    // The count is taken after Finish because the hook may run after the reply is already
    // readable. Two modern requests must still give 1.
    EXPECT_EQ(runs.load(), 1) << first;
  }
}

TEST(SessionTest, EchoesIdsExactly) {
  Server server = MakeServer();
  SessionHarness h(server);
  for (std::string id : {R"("abc")", "0", "-5", "1.5e3", R"("")", R"("\u00e9\n")", "1.0",
                         "12345678901234567890123"}) {
    h.Send(Request(id, "ping"));
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line));
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }
}

TEST(SessionTest, AnswersProtocolErrors) {
  Server server = MakeServer();
  AddEcho(server);
  SessionHarness h(server);
  // The id is returned whenever it can be read, as for id 6, whose "jsonrpc" is missing; the array
  // and the bare string have none and get null. Tool names are case-sensitive, so "Echo" does not
  // find "echo".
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
  // The rows share one session, which also shows that a protocol error does not end it: the next
  // line is still answered.
  for (const auto& c : cases) {
    h.Send(c.line);
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << c.line;
    EXPECT_EQ(line, c.want);
  }
}

TEST(SessionTest, NotificationsAndClientRepliesGetNoAnswer) {
  Server server = MakeServer();
  SessionHarness h(server);
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/unknown","params":{"x":1}})");
  // Cancelling an id that is not running, or sending params of the wrong type, is ignored without
  // an error, since a notification has no id to answer.
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[]})");
  // Without an id even a known method is a notification and gets no reply.
  h.Send(R"({"jsonrpc":"2.0","method":"ping"})");
  h.Send(R"({"jsonrpc":"2.0","id":"s1","result":{}})");
  // Acts as a marker: if an earlier line had been answered, that reply could be read before this
  // one.
  h.Send(Request("\"last\"", "ping"));
  json reply = h.Next();
  EXPECT_EQ(reply["id"], "last") << reply;
  h.CloseInput();
  EXPECT_TRUE(h.Finish().ok());
  // Catches an answer that was written after the marker's reply.
  EXPECT_EQ(h.Rest(), "");
}

TEST(SessionTest, ListsToolsSortedWithSchemasAsGiven) {
  Server server = MakeServer();
  // Added out of order, so the sorted listing cannot come from the order of registration.
  for (std::string name : {"web_search", "web_fetch", "web_news_research"}) {
    // The schema is parsed as ordered_json, which keeps "z" ahead of "a"; plain json would sort
    // the keys and the listing would no longer match what was given.
    server.AddTool(Tool{name, "About " + name + " & more.",
                        ordered_json::parse(R"({"type":"object","properties":{"z":{"type":"string",)"
                                            R"("description":"last <first>"},"a":{"type":"integer",)"
                                            R"("minimum":1}},"required":["z"],)"
                                            R"("additionalProperties":false})"),
                        [](const base::CancelToken&, const json&) { return ToolResult{}; }});
  }
  SessionHarness h(server);
  h.Send(Request("1", "tools/list", "{}"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  std::string schema =
      R"({"type":"object","properties":{"z":{"type":"string","description":"last \u003cfirst\u003e"},)"
      R"("a":{"type":"integer","minimum":1}},"required":["z"],"additionalProperties":false})";
  std::string want = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)";
  bool first = true;
  // The names in byte order, the order the listing must use: after the common "web_" come f, n and
  // s.
  for (std::string name : {"web_fetch", "web_news_research", "web_search"}) {
    if (!first) want += ",";
    first = false;
    want += R"({"name":")" + name + R"(","description":"About )" + name +
            R"( \u0026 more.","inputSchema":)" + schema + "}";
  }
  want += "]}}";
  EXPECT_EQ(line, want);
}

TEST(SessionTest, ListsTitlesAndAnnotationsWhereGiven) {
  Server server = MakeServer();
  // Each hint is the opposite of its default, so one that was not carried over would show in the
  // output. The handler can be null because this test only lists tools and never calls them.
  server.AddTool(Tool{"hinted", "d", OpenSchema(), nullptr, "Hinted tool",
                      ToolAnnotations{.read_only = true, .destructive = false, .idempotent = true,
                                      .open_world = false}});
  // With neither title nor annotations given, both members must be absent, not empty or filled
  // with defaults.
  server.AddTool(Tool{"plain", "d", OpenSchema(), nullptr});
  SessionHarness h(server);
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

TEST(SessionTest, CallsToolsWithValidatedArguments) {
  Server server = MakeServer();
  // The echo tool gets a strict schema, so its rows show validation; "open" accepts any object and
  // shows what a handler receives when arguments are missing or null.
  AddEcho(server, testing::SearchShapedSchema());
  server.AddTool(Tool{"open", "", OpenSchema(), [](const base::CancelToken&, const json& args) {
                        return ToolResult{args.dump(), false};
                      }});
  server.AddTool(Tool{"failing", "", OpenSchema(), [](const base::CancelToken&, const json&) {
                        return ToolResult{"failing failed: boom", true};
                      }});
  SessionHarness h(server);
  // Rejected arguments and a handler's own failure take the same form, a result with an error
  // flag. Row 1 shows 5.0 reaching the handler as the integer 5. Row 4 shows that an unexpected
  // property is reported ahead of the missing "query". Rows 8 and 9 show absent and null arguments
  // both becoming {}.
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

TEST(SessionTest, ToolTextIsEncodedAsOneJsonString) {
  Server server = MakeServer();
  server.AddTool(Tool{"t", "", OpenSchema(), [](const base::CancelToken&, const json&) {
                        // The text mixes JSON with its own \n escape, a real line break, HTML
                        // characters, the separator U+2028 and the byte 0xff, which is not valid
                        // UTF-8.
                        return ToolResult{"{\"a\":\"line\\nbreak\"}\n<&>\u2028\xff", false};
                      }});
  SessionHarness h(server);
  h.Send(Call("1", "t"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
            R"("{\"a\":\"line\\nbreak\"}\n\u003c\u0026\u003e\u2028\ufffd"}]}})");
}

TEST(SessionTest, HandlerExceptionBecomesInternalError) {
  Server server = MakeServer();
  server.AddTool(Tool{"throws", "", OpenSchema(), [](const base::CancelToken&, const json& a) {
                        // The call passes no arguments, so at() throws out of the handler; the
                        // exception must reach the client as an error reply and not bring down the
                        // session.
                        return ToolResult{a.at("missing").get<std::string>(), false};
                      }});
  SessionHarness h(server);
  h.Send(Call("1", "throws"));
  json reply = h.Next();
  // An exception is a protocol error with code -32603, unlike a failure the handler returns
  // itself, which arrives as a result with "isError".
  EXPECT_EQ(reply["error"]["code"], -32603) << reply;
}


TEST(SessionTest, OutputFailureEndsTheSession) {
  // A reply sent by a call's thread (ping) and one sent while the message is
  // handed over (initialize).
  for (std::string method : {"ping", "initialize"}) {
    Server server = MakeServer();
    SessionHarness h(server);
    // Set before the request, so the very first reply runs into the failure.
    h.FailOutput(base::Status::Error("write output: gone"));
    h.Send(Request("1", method));
    // Input stays open: the failure alone ends the session.
    EXPECT_TRUE(h.Finished(kPatience)) << method;
    // The session ends with the output's own status, its message unchanged.
    EXPECT_EQ(h.Finish().message(), "write output: gone") << method;
    EXPECT_EQ(h.failed_sends(), 1) << method;
  }
  // After a failure nothing more is offered to the output, not even the
  // replies of calls still running at the end.
  Server server = MakeServer();
  // Declared before the harness so that it outlives the handler that refers to it.
  Latch started;
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Set();
                        // Keeps the call running until the ending session cancels it, so its reply
                        // is produced only after the output has failed.
                        WaitForCancel(cancel, kPatience);
                        return ToolResult{"stopped", true};
                      }});
  SessionHarness h(server);
  h.Send(Call("1", "slow"));
  // Without this wait the session could end before the call had started, and no late reply would
  // be tested.
  ASSERT_TRUE(started.Wait());
  h.FailOutput(base::Status::Error("write output: gone"));
  // The ping's reply is the send that fails; the slow call is still running at this point.
  h.Send(Request("2", "ping"));
  EXPECT_TRUE(h.Finished(kPatience));
  EXPECT_EQ(h.Finish().message(), "write output: gone");
  // Still 1: the "stopped" reply of the cancelled call was dropped without being offered to the
  // failed output.
  EXPECT_EQ(h.failed_sends(), 1);
}

}  // namespace
}  // namespace quorvel::mcp
