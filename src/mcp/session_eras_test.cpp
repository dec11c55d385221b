// The protocol core across revisions: batches under 2025-03-26 and the
// stateless revision beside the handshake era.
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "mcp/jsonrpc.h"
#include "mcp/testing/session_harness.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace testing;  // the session tests' shared helpers

// Sends JSON-RPC lines to a session through SessionHarness and checks what comes back, as raw text
// where bytes matter and as parsed JSON elsewhere. The session's revision is set by the last
// successful handshake and decides whether an array is accepted as a batch, while a request whose
// _meta names a revision is judged by that alone. Tests therefore register their tools, build the
// harness, perform a handshake if batches are wanted, and only then send. Initialize and NextBatch
// each consume one reply line, so a stray extra line would surface in the next read.
std::string Initialize(SessionHarness& h, const std::string& version) {
  // The version is pasted in unescaped, so it must hold nothing JSON would escape. The string id
  // "init" stays apart from the numeric ids the tests use.
  h.Send(Request("\"init\"", "initialize", R"({"protocolVersion":")" + version + R"("})"));
  // An error reply has no "result", so the get throws on a null value and the test fails here
  // instead of going on without a handshake.
  return h.Next()["result"]["protocolVersion"].get<std::string>();
}

// The next line as a batch reply: its elements keyed by their id's text.
std::map<std::string, json> NextBatch(SessionHarness& h) {
  std::string line;
  std::map<std::string, json> by_id;
  if (!h.ReadRawLine(line)) {
    ADD_FAILURE() << "no reply";
    return by_id;
  }
  // Exceptions are off, so a malformed line becomes a discarded value; that is no array, and the
  // check below fails showing the raw line.
  json replies = json::parse(line, nullptr, false);
  EXPECT_TRUE(replies.is_array() && !replies.empty()) << line;
  for (const json& reply : replies) {
    EXPECT_EQ(reply.value("jsonrpc", ""), "2.0") << line;
    // The key is the id as dumped after parsing: a string id keeps its quotes ("\"p\""), 2.50
    // turns into "2.5", and an absent or null id gives "null".
    std::string key = reply.value("id", json()).dump();
    // Real ids must be unique within a reply, but null may repeat, since elements without a
    // readable id are all answered under it.
    EXPECT_FALSE(by_id.count(key) && key != "null") << "id answered twice: " << line;
    // The map's size grows with each insertion, so the suffix keeps repeats distinct: a second
    // null arriving when four replies are stored becomes "null#4".
    if (by_id.count(key)) key.append("#").append(std::to_string(by_id.size()));
    by_id[key] = reply;
  }
  return by_id;
}

TEST(SessionTest, BatchesAreAnsweredWithOneArrayUnder20250326) {
  Server server = MakeServer();
  AddEcho(server);
  SessionHarness h(server);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  // Nine elements go out in one array: valid requests, a notification, a client reply, and
  // elements broken in different ways. One bad element must not spoil the answers to its
  // neighbours.
  h.Send(std::string("[") + Call("1", "echo", R"({"a":1})") + R"(,{"jsonrpc":"2.0","method":"notifications/x"},)" +
         Request("\"p\"", "ping") + "," + Request("2.50", "nope/method") + R"(,5,{"jsonrpc":"1.0","id":6,"method":"ping"},)" +
         Request("7", "initialize", R"({"protocolVersion":"2025-03-26"})") + R"(,[1],{"jsonrpc":"2.0","id":8,"result":{}}])");
  std::map<std::string, json> replies = NextBatch(h);
  // The ids 1, "p", 2.50, 6 and 7 give five replies, and the bare 5 and the nested [1] give two
  // with a null id. The notification and the client's result for id 8 add none.
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(ToolText(replies["1"]).first, R"({"a":1})");
  EXPECT_EQ(replies["\"p\""]["result"], json::object());
  // Looked up as 2.5 because NextBatch keys by the parsed number; the raw comparison at the end of
  // this test covers the exact text of ids.
  EXPECT_EQ(replies["2.5"]["error"]["code"], -32601);
  EXPECT_EQ(replies["6"]["error"]["message"], R"(invalid request: "jsonrpc" must be "2.0")");
  EXPECT_EQ(replies["7"]["error"]["message"], "invalid request: initialize may not be part of a batch");
  // Replies may come in any order, so the null-id errors are compared as a multiset, which still
  // notices a duplicate or a missing one.
  std::multiset<std::string> null_id_errors;
  for (const auto& [key, reply] : replies) {
    // A prefix match finds both "null" and the suffixed "null#4" form. A string id cannot match,
    // as its key begins with a quote.
    if (key.rfind("null", 0) == 0) null_id_errors.insert(reply["error"]["message"].get<std::string>());
  }
  EXPECT_EQ(null_id_errors, (std::multiset<std::string>{"invalid request: message is not a JSON object",
                                                        "invalid request: a batch may not hold a batch"}));

  // Here the reply is a single object rather than an array, so it is compared as raw text instead
  // of going through NextBatch.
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

TEST(SessionTest, BatchesAreInvalidRequestsOutside20250326) {
  const std::string refused =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: batch messages are not supported"}})";
  // The empty version stands for a session without any handshake, which must refuse batches just
  // like the revisions listed after it.
  for (std::string version : {"", "2024-11-05", "2025-06-18", "2025-11-25"}) {
    // A new server and session per version keep an earlier handshake from influencing the next
    // round.
    Server server = MakeServer();
    SessionHarness h(server);
    if (!version.empty()) {
      ASSERT_EQ(Initialize(h, version), version);
    }
    // The empty array gets the same refusal as a filled one, not the "empty batch" error of
    // 2025-03-26: support for batches is decided before the contents are looked at.
    for (std::string batch : {std::string("[") + Request("1", "ping") + "]", std::string("[]")}) {
      h.Send(batch);
      std::string line;
      ASSERT_TRUE(h.ReadRawLine(line)) << version;
      EXPECT_EQ(line, refused) << version << " " << batch;
    }
  }
  // The revision of the last initialize counts.
  Server server = MakeServer();
  SessionHarness h(server);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  // A second initialize on the same session replaces the first, so the batch support gained above
  // is lost again.
  ASSERT_EQ(Initialize(h, "2025-06-18"), "2025-06-18");
  h.Send(std::string("[") + Request("1", "ping") + "]");
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line, refused);
}

TEST(SessionTest, BatchCallsRunConcurrentlyAndCanBeCancelled) {
  Server server = MakeServer();
  // Declared ahead of the harness, so these outlive it: the handlers hold references to them and
  // may still be running while the harness is torn down.
  Latch released, cancelled;
  // "wait" returns only once "release", a later element, has run.
  server.AddTool(Tool{"wait", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        // Were the elements run one after another, this first call would block the
                        // one that releases it, and the text would come back as "stuck".
                        return ToolResult{released.Wait() ? "waited" : "stuck", false};
                      }});
  server.AddTool(Tool{"release", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        released.Set();
                        return ToolResult{"released", false};
                      }});
  // Counts starts over both batches below, which is why the test waits for 1 and later for 2.
  Counter started;
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Add();
                        if (WaitForCancel(cancel, kPatience)) cancelled.Set();
                        return ToolResult{"cancelled", true};
                      }});
  SessionHarness h(server);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  h.Send(std::string("[") + Call("1", "wait") + "," + Call("2", "release") + "," + Call("3", "slow") + "]");
  // Waiting for the start makes sure the cancellation meets a call already in its handler rather
  // than one still to be launched.
  ASSERT_TRUE(started.WaitFor(1));
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  std::map<std::string, json> replies = NextBatch(h);
  // A zero wait suffices: the array is written only after each call of the batch has ended, so the
  // cancelled handler must have noticed its token by now.
  EXPECT_TRUE(cancelled.Wait(milliseconds(0)));
  ASSERT_EQ(replies.size(), 2u);  // the cancelled call has no reply
  EXPECT_EQ(ToolText(replies["1"]).first, "waited");
  EXPECT_EQ(ToolText(replies["2"]).first, "released");
  // A batch whose only call is cancelled writes nothing.
  h.Send(std::string("[") + Call("4", "slow") + "]");
  ASSERT_TRUE(started.WaitFor(2));
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})");
  // The ping marks the end of the cancelled batch: if an empty array were written for it, that
  // line could be read here in place of id 5.
  h.Send(Request("5", "ping"));
  EXPECT_EQ(h.Next()["id"], 5);
  std::string line;
  // Catches a batch reply that trails in after the ping's; 200 ms is the time allowed for it to
  // appear.
  EXPECT_FALSE(h.ReadRawLine(line, milliseconds(200))) << line;
}

// A bare member without enclosing braces, so that ModernParams can place it after other members of
// the same object.
const char kModernMeta[] =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"},)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// The comma is added only when there are members: "\"name\":\"nope\"" gives
// {"name":"nope","_meta":{...}}, and no argument gives {"_meta":{...}}.
std::string ModernParams(const std::string& members = "") {
  return "{" + members + (members.empty() ? "" : ",") + kModernMeta + "}";
}

// The closing members of a modern result. It closes its own _meta but not the result, so each
// expected line appends "}}" for the result and the message.
const char kServerInfoMeta[] =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zentu-test","version":"9.9"}})";

TEST(SessionTest, ModernRequestsGetModernResults) {
  Server server = MakeServer();
  // Default annotations are passed explicitly, so the listing must spell out the four default
  // hints: false, true, false, true.
  server.AddTool(Tool{"echo", "d", OpenSchema(),
                      [](const base::CancelToken&, const json& args) { return ToolResult{args.dump(), false}; },
                      "Echo", ToolAnnotations{}});
  SessionHarness h(server);
  // No handshake precedes these requests; each carries its revision itself. Arguments of the wrong
  // type still produce a result with "isError", not a protocol error.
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
    // An empty want marks the row that only has to succeed; the result's type is enough to show it
    // was served as a modern request.
    if (c.want.empty()) {
      EXPECT_EQ(json::parse(line)["result"]["resultType"], "complete") << line;
    } else {
      EXPECT_EQ(line, c.want);
    }
  }
}

TEST(SessionTest, ModernRequestsGetModernErrors) {
  Server server = MakeServer();
  AddEcho(server);
  SessionHarness h(server);
  // Shared tail for the first six rows, which differ in id and in which _meta key is absent or
  // mistyped. The j delimiter is needed because the text contains )" and would end a plain raw
  // string early.
  const std::string missing =
      R"j("error":{"code":-32602,"message":"invalid params: _meta needs \"io.modelcontextprotocol/protocolVersion\" (a string) and \"io.modelcontextprotocol/clientCapabilities\" (an object)"}})j";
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
    // The _meta is valid, so only the method name can cause the error. Even ping, which
    // handshake-era requests may use, is unknown here.
    h.Send(Request("10", method, ModernParams()));
    std::string line;
    ASSERT_TRUE(h.ReadRawLine(line)) << method;
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"method not found: \")" +
                        method + R"(\""}})");
  }
}

TEST(SessionTest, ModernRequestsLeaveTheHandshakeAlone) {
  Server server = MakeServer();
  AddEcho(server);
  SessionHarness h(server);
  // The params carry both a handshake version and a modern _meta. The _meta wins, so initialize is
  // an unknown method.
  h.Send(Request("1", "initialize", ModernParams(R"("protocolVersion":"2025-03-26")")));
  EXPECT_EQ(h.Next()["error"]["code"], -32601);
  h.Send(Request("2", "server/discover", ModernParams()));
  EXPECT_EQ(h.Next()["result"]["supportedVersions"], json::array({"2026-07-28"}));
  // No handshake happened: batches are still refused.
  h.Send(std::string("[") + Request("3", "ping") + "]");
  // Had the refused initialize recorded its 2025-03-26, this batch would be answered with an array
  // instead of an error.
  EXPECT_EQ(h.Next()["error"]["code"], -32600);
  ASSERT_EQ(Initialize(h, "2025-03-26"), "2025-03-26");
  // Handshake-era results stay as they were, beside modern ones.
  h.Send(Request("4", "tools/list"));
  std::string line;
  ASSERT_TRUE(h.ReadRawLine(line));
  // Without a modern _meta the result has no resultType, ttlMs or cacheScope, although the same
  // session has just served a modern request.
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":4,"result":{"tools":[{"name":"echo",)"
                  R"("description":"Echoes its arguments.","inputSchema":{"type":"object"}}]}})");
  // A _meta holding only a progress token does not make the request modern; otherwise ping would
  // be answered as an unknown method.
  h.Send(Request("5", "ping", R"({"_meta":{"progressToken":1}})"));
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":5,"result":{}})");
  // A modern request inside a batch is served by its own revision.
  h.Send(std::string("[") + Request("6", "tools/call", ModernParams(R"("name":"echo")")) + "]");
  ASSERT_TRUE(h.ReadRawLine(line));
  EXPECT_EQ(json::parse(line)[0]["result"]["resultType"], "complete") << line;
}

}  // namespace
}  // namespace quorvel::mcp
