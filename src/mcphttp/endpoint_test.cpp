/*
 * Calls Endpoint::Handle directly with hand-built Request values and checks the status, headers,
 * JSON body or event stream that comes back, so no socket is involved. The fixture owns one server
 * with three small tools and builds well-formed requests, which a test then changes in one respect
 * at a time. Calls that must stay open run in std::async on a second thread, because Handle blocks
 * until its reply is ready. The test thread first waits for the tool to report that it has
 * started, and only then cancels, floods or shuts down. CheckFraming and HostsForAddress are free
 * functions and are tested by tables without the fixture.
 */
#include "mcphttp/endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "mcp/testing/session_harness.h"

namespace quorvel::mcphttp {
namespace {

using nlohmann::json;
using namespace mcp::testing;  // MakeServer, AddEcho, OpenSchema, Latch

// A bare object member, without braces around it, so that Stateless can put it after other params.
// Tests that need a progress token or an invalid _meta write theirs out in full instead.
constexpr char kStatelessMeta[] =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// A client that never leaves: a call served with this ends by returning, by Abort or by a
// cancellation notice, not by the liveness check.
bool Alive() { return true; }

// Gives the value of the first header with exactly this spelling. An absent header and an empty
// one both give "", which is how tests assert that no session id was sent.
std::string HeaderOf(const Response& r, const std::string& name) {
  for (const Header& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "";
}

// The tools' handlers run on other threads and the slow one captures this, so a test must see its
// calls end before the fixture goes. An Endpoint is a local of the test body and so is destroyed
// before server_, as its constructor requires.
class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() {
    AddEcho(server_);
    mcp::Tool slow{"slow", "", OpenSchema(), [this](const base::CancelToken& cancel, const json&) {
                     // Signalled from inside the handler, so a test that has waited on it knows
                     // there is a running call to cancel. The latch tells of the first call only;
                     // tests that need several use the counter.
                     started_.Set();
                     running_.Add();
                     // Blocks until cancelled, but no longer than kPatience, so a failed test
                     // still ends. The outcome is stored before the handler returns, because tests
                     // read it once the request has been answered.
                     cancelled_ = WaitForCancel(cancel, kPatience);
                     return mcp::ToolResult{"done", false};
                   }};
    server_.AddTool(slow);
    // Has no plain handler, only the one that takes a Progress; it is called both with and without
    // a progress token.
    mcp::Tool stepper{"stepper", "", OpenSchema(), nullptr};
    stepper.progress_handler = [](const base::CancelToken&, const json&, mcp::Progress& progress) {
      progress.Report(1, 2, "half");
      progress.Report(2, 2, "all");
      return mcp::ToolResult{"stepped", false};
    };
    server_.AddTool(stepper);
  }

  // A POST of `body` with the usual headers plus `extra` (which replace
  // those of the same name).
  Request Post(const std::string& body, std::vector<Header> extra = {}) {
    // The defaults make a request that passes the Host, Content-Type and Accept checks, so a
    // test's refusal comes from what it changed.
    Request r;
    r.method = "POST";
    r.target = "/mcp";
    r.headers = {{"Host", "127.0.0.1:8080"},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
    for (Header& h : extra) {
      // Names are compared by exact spelling, so "host" would be added beside "Host" rather than
      // replace it. Of two extras with the same spelling only the last survives.
      std::erase_if(r.headers, [&](const Header& old) { return old.name == h.name; });
      // An extra with an empty value removes the default of that name and sends nothing. Mcp-Name
      // is the exception and is sent even when empty.
      if (!h.value.empty() || h.name == "Mcp-Name") r.headers.push_back(std::move(h));
    }
    r.body = body;
    return r;
  }

  // A stateless request and its headers.
  Request Stateless(const std::string& method, const std::string& params_rest = "",
                    std::vector<Header> extra = {}) {
    // The comma is added only when there are other params: "name":"echo" gives
    // {"name":"echo","_meta":{...}}, and an empty params_rest gives {"_meta":{...}}. A stray comma
    // would make the body invalid JSON and hide what the test is after.
    std::string params = "{" + params_rest + (params_rest.empty() ? "" : ",") + kStatelessMeta + "}";
    std::vector<Header> headers = {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
    for (Header& h : extra) {
      std::erase_if(headers, [&](const Header& old) { return old.name == h.name; });
      headers.push_back(std::move(h));
    }
    // "(none)" marks a header to leave out. It must go before Post runs, which would send it as an
    // ordinary value. It works for the two headers set above; a default of Post stays in place.
    std::erase_if(headers, [](const Header& h) { return h.value == "(none)"; });
    // The id is always 7, which tests look for in replies to requests made here.
    return Post(R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":)" + params + "}",
                headers);
  }

  // Opens a handshake-era session; its id.
  std::string Initialize(Endpoint& endpoint) {
    // Names no session and sends no MCP-Protocol-Version header, so the revision comes from the
    // body alone. The checks are EXPECTs: on a refusal with a JSON body the caller still goes on,
    // with an empty id.
    Response r = endpoint.Handle(
        Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"),
        Alive);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["result"]["protocolVersion"], "2025-06-18");
    return HeaderOf(r, "Mcp-Session-Id");
  }

  mcp::Server server_ = MakeServer();
  // Set by the slow tool and never reset; each test gets a fresh fixture and with it a fresh
  // latch.
  Latch started_;
  Counter running_;  // slow calls started
  // Atomic because a handler's thread writes it while the test's thread reads it.
  std::atomic<bool> cancelled_{false};
};

TEST_F(EndpointTest, HandshakeSessionLifecycle) {
  // The second option is the token; left empty, no Authorization header is asked for.
  Endpoint endpoint(server_, {{"localhost", "127.0.0.1", "::1"}, ""});
  std::string id = Initialize(endpoint);
  ASSERT_EQ(id.size(), 32u);
  EXPECT_NE(Initialize(endpoint), id);  // every initialize opens its own

  std::vector<Header> in_session = {{"Mcp-Session-Id", id}, {"MCP-Protocol-Version", "2025-06-18"}};
  Response notified = endpoint.Handle(Post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", in_session), Alive);
  EXPECT_EQ(notified.status, 202);
  EXPECT_EQ(notified.body, "");

  Response listed = endpoint.Handle(Post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", in_session), Alive);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(HeaderOf(listed, "Content-Type"), "application/json");
  // Counts the fixture's tools: echo, slow and stepper. Adding a tool to the fixture changes this
  // number.
  EXPECT_EQ(json::parse(listed.body)["result"]["tools"].size(), 3u);

  Response called = endpoint.Handle(
      Post(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})", in_session),
      Alive);
  ASSERT_EQ(called.status, 200) << called.body;
  // The request's id was a string, and it must come back as the same string, not as a number.
  EXPECT_EQ(json::parse(called.body)["id"], "c");

  // Each refusal still has to carry the request's own id, 3, so the message must have been read
  // before the session was looked up.
  struct Case {
    std::vector<Header> headers;
    int status;
  } refused[] = {
      {{}, 400},                                                           // no session named
      {{{"Mcp-Session-Id", "nope"}}, 404},                                 // unknown session
      {{{"Mcp-Session-Id", id}, {"MCP-Protocol-Version", "1999-01-01"}}, 400},  // unknown revision
  };
  for (const Case& c : refused) {
    Response r = endpoint.Handle(Post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", c.headers), Alive);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(json::parse(r.body)["id"], 3);
  }

  // Built by hand, since Post adds body headers that a DELETE has no use for.
  Request end;
  end.method = "DELETE";
  end.target = "/mcp";
  end.headers = {{"Host", "localhost:8080"}, {"Mcp-Session-Id", id}};
  EXPECT_EQ(endpoint.Handle(end, Alive).status, 204);
  // The same request again: the first one removed the session, so its id is now as unknown as one
  // that was never issued, and a later ping gets the same answer.
  EXPECT_EQ(endpoint.Handle(end, Alive).status, 404);
  EXPECT_EQ(endpoint.Handle(Post(R"({"jsonrpc":"2.0","id":4,"method":"ping"})", in_session), Alive).status, 404);
}

TEST_F(EndpointTest, BatchesUnderTheRevisionThatHasThem) {
  Endpoint endpoint(server_, {});
  Response init = endpoint.Handle(
      Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"),
      Alive);
  // No revision header is sent with the batch, so it is the 2025-03-26 negotiated by initialize
  // that lets an array through.
  std::vector<Header> in_session = {{"Mcp-Session-Id", HeaderOf(init, "Mcp-Session-Id")}};
  Response r = endpoint.Handle(
      Post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])", in_session),
      Alive);
  ASSERT_EQ(r.status, 200) << r.body;
  json replies = json::parse(r.body);
  ASSERT_TRUE(replies.is_array());
  EXPECT_EQ(replies.size(), 2u);
}

// Every element of a batch is a request in flight: past the limit they are
// answered -32000 in the batch's reply, while requests of their own get
// 503; all are answered, and no more calls run than the limit.
TEST_F(EndpointTest, BatchElementsCountAgainstTheRequestsInFlight) {
  // Well above the limit of 256, so that 1000 - 256 = 744 elements have to be turned away.
  constexpr size_t kElements = 1000;
  Endpoint endpoint(server_, {});
  Response init = endpoint.Handle(
      Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"),
      Alive);
  std::vector<Header> in_session = {{"Mcp-Session-Id", HeaderOf(init, "Mcp-Session-Id")}};
  std::string batch = "[";
  for (size_t i = 0; i < kElements; ++i) {
    if (i > 0) batch += ',';
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"slow"}})";
  }
  batch += "]";
  // The lambda borrows the endpoint, the batch and the headers. The future is declared after them,
  // and its destructor waits for the task, so they outlive the call even when an ASSERT leaves the
  // test early.
  auto served = std::async(std::launch::async, [&] { return endpoint.Handle(Post(batch, in_session), Alive); });
  // Waits for all 256 places to be taken, not just for the first call; otherwise the requests
  // below could still find room.
  ASSERT_TRUE(running_.WaitFor(static_cast<int>(kMaxRequestsInFlight)));

  // A stateless request, unrelated to the batch's session, is refused as well: the limit belongs
  // to the endpoint as a whole. The tools/list after it shows that requests which run no tool need
  // a place too.
  Response alone = endpoint.Handle(Stateless("tools/call", R"("name":"echo")", {{"Mcp-Name", "echo"}}), Alive);
  EXPECT_EQ(alone.status, 503) << alone.body;
  EXPECT_EQ(HeaderOf(alone, "Retry-After"), "1");
  EXPECT_EQ(endpoint.Handle(Stateless("tools/list"), Alive).status, 503);

  endpoint.Abort();  // cancels the slow calls, whose replies still count
  ASSERT_EQ(served.wait_for(kPatience), std::future_status::ready);
  Response r = served.get();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  json replies = json::parse(r.body);
  ASSERT_EQ(replies.size(), kElements);
  // An element with some other error is counted in neither, so the two sums at the end, 256 and
  // 744, also prove that no reply of the 1000 was of a third kind.
  size_t ran = 0, busy = 0;
  for (const json& reply : replies) {
    if (reply.contains("result")) {
      ++ran;
    } else if (reply["error"]["code"] == mcp::kServerBusy) {
      ++busy;
      // The text spells out the limit, so it must change together with kMaxRequestsInFlight.
      EXPECT_EQ(reply["error"]["message"], "server busy: 256 requests are already running");
    }
  }
  EXPECT_EQ(ran, kMaxRequestsInFlight);
  EXPECT_EQ(busy, kElements - kMaxRequestsInFlight);
  // The places are free again.
  EXPECT_EQ(endpoint.Handle(Stateless("tools/list"), Alive).status, 200);
}

TEST_F(EndpointTest, StatelessRequestsAndTheirHeaders) {
  Endpoint endpoint(server_, {});
  Response listed = endpoint.Handle(Stateless("tools/list"), Alive);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(json::parse(listed.body)["result"]["resultType"], "complete");
  EXPECT_EQ(HeaderOf(listed, "Mcp-Session-Id"), "");

  // The blanks around the name must be trimmed before it is compared with the body. The lower-case
  // mcp-method does not replace the default one, so the request carries both spellings with equal
  // values and must still pass.
  Response called = endpoint.Handle(
      Stateless("tools/call", R"("name":"echo","arguments":{})", {{"Mcp-Name", "  echo  "}, {"mcp-method", "tools/call"}}),
      Alive);
  EXPECT_EQ(called.status, 200) << called.body;

  // Each case departs from a good request in one way. Header names ignore case but values do not,
  // hence the refusal of "Tools/List". ping, which a handshake session serves, is among the
  // removed methods here.
  struct Case {
    std::string name;
    Request request;
    int status;
    int code;
  } cases[] = {
      {"no version header", Stateless("tools/list", "", {{"MCP-Protocol-Version", "(none)"}}), 400, -32020},
      {"version header differs", Stateless("tools/list", "", {{"MCP-Protocol-Version", "2025-11-25"}}), 400, -32020},
      {"no Mcp-Method", Stateless("tools/list", "", {{"Mcp-Method", "(none)"}}), 400, -32020},
      {"Mcp-Method differs", Stateless("tools/list", "", {{"Mcp-Method", "prompts/list"}}), 400, -32020},
      {"Mcp-Method in other case", Stateless("tools/list", "", {{"Mcp-Method", "Tools/List"}}), 400, -32020},
      {"no Mcp-Name", Stateless("tools/call", R"("name":"echo")"), 400, -32020},
      {"Mcp-Name differs", Stateless("tools/call", R"("name":"echo")", {{"Mcp-Name", "slow"}}), 400, -32020},
      {"no _meta, the header alone naming the revision",
       Post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{}}})",
            {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "echo"}}),
       400, -32602},
      {"no params at all",
       Post(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})",
            {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}),
       400, -32602},
      {"_meta without capabilities",
       Post(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
            {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}),
       400, -32602},
      {"unknown revision",
       Post(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
            {{"MCP-Protocol-Version", "2030-01-01"}, {"Mcp-Method", "tools/list"}}),
       400, -32022},
      {"removed method", Stateless("ping"), 404, -32601},
      {"unknown method", Stateless("resources/list"), 404, -32601},
  };
  for (const Case& c : cases) {
    Response r = endpoint.Handle(c.request, Alive);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    json reply = json::parse(r.body, nullptr, false);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name << ": " << r.body;
    // The bodies written out in the table use id 7 as well, so one check covers them all.
    EXPECT_EQ(reply["id"], 7) << c.name;
  }
}

// Without a session only the stateless era's header makes a notification or
// a client reply welcome; initialize opens a session whatever it names.
TEST_F(EndpointTest, MessagesOutsideASession) {
  Endpoint endpoint(server_, {});
  const std::string cancelled = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})";
  const std::string reply = R"({"jsonrpc":"2.0","id":3,"result":{}})";
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  // The bodies are well formed throughout, so the outcome depends only on the kind of message and
  // on the revision its header names.
  struct Case {
    std::string name;
    std::string body;
    std::vector<Header> headers;
    int status;
  } cases[] = {
      {"stateless notification", cancelled,
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "notifications/cancelled"}}, 202},
      {"stateless client reply", reply, {{"MCP-Protocol-Version", "2026-07-28"}}, 202},
      {"notification naming no revision", cancelled, {}, 400},
      {"notification naming a handshake revision", cancelled, {{"MCP-Protocol-Version", "2025-06-18"}}, 400},
      {"notification naming an unknown revision", cancelled, {{"MCP-Protocol-Version", "2030-01-01"}}, 400},
      {"initialize naming the stateless revision", initialize, {{"MCP-Protocol-Version", "2026-07-28"}}, 200},
  };
  for (const Case& c : cases) {
    Response r = endpoint.Handle(Post(c.body, c.headers), Alive);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 202) {
      EXPECT_EQ(r.body, "") << c.name;
    }
    // Only the initialize case expects 200, so this demands a session id there and forbids one on
    // the others.
    EXPECT_EQ(HeaderOf(r, "Mcp-Session-Id").empty(), c.status != 200) << c.name;
  }
}

TEST_F(EndpointTest, GuardsBeforeAnyMessage) {
  Endpoint endpoint(server_, {HostsForAddress(net::IPAddr::V4(127, 0, 0, 1)), "s3cret"});
  // Despite its name the body is an initialize, which needs no session; a real ping would get 400
  // even after passing the guards.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  Header bearer{"Authorization", "Bearer s3cret"};
  // Each case changes one part of the allowed request. The wrong token is the right one with a
  // character added, so comparing only a prefix would let it in.
  struct Case {
    std::string name;
    Request request;
    int status;
  } cases[] = {
      {"allowed", Post(ping, {bearer}), 200},
      {"localhost with port and origin", Post(ping, {bearer, {"Host", "localhost:9"}, {"Origin", "http://localhost:3000"}}), 200},
      {"IPv6 loopback", Post(ping, {bearer, {"Host", "[::1]:8080"}}), 200},
      {"rebound name", Post(ping, {bearer, {"Host", "evil.example.com:8080"}}), 403},
      {"foreign origin", Post(ping, {bearer, {"Origin", "http://evil.example.com"}}), 403},
      {"no token", Post(ping), 401},
      {"wrong token", Post(ping, {{"Authorization", "Bearer s3cret!"}}), 401},
      {"wrong content type", Post(ping, {bearer, {"Content-Type", "text/plain"}}), 415},
      {"accepts neither", Post(ping, {bearer, {"Accept", "text/html"}}), 406},
      {"not JSON", Post("{nope", {bearer}), 400},
  };
  for (const Case& c : cases) {
    Response r = endpoint.Handle(c.request, Alive);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 401) {
      EXPECT_EQ(HeaderOf(r, "WWW-Authenticate"), "Bearer") << c.name;
    }
  }
  Request big = Post(ping, {bearer});
  // The body itself is small: the code that reads the request sets this flag, and the endpoint
  // must answer 413 on the flag alone.
  big.body_too_large = true;
  EXPECT_EQ(endpoint.Handle(big, Alive).status, 413);
  Request elsewhere = Post(ping, {bearer});
  elsewhere.target = "/other";
  EXPECT_EQ(endpoint.Handle(elsewhere, Alive).status, 404);
  // The path is right and only the method is not, so the answer is 405 with the methods that do
  // work, rather than the 404 given for another path.
  Request get = Post("", {bearer});
  get.method = "GET";
  Response r = endpoint.Handle(get, Alive);
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(HeaderOf(r, "Allow"), "POST, DELETE");
}

// Host and Origin are read by their grammar: a port of digits only, nothing
// after a bracketed address, no user information, exactly one Host (400
// otherwise); a name outside the list is refused (403).
TEST_F(EndpointTest, HostAndOriginReadStrictly) {
  Endpoint loopback(server_, {HostsForAddress(net::IPAddr::V4(127, 0, 0, 1)), ""});
  Endpoint open(server_, {});
  struct Case {
    std::string name;
    std::vector<Header> headers;
    int loopback_status;
    int open_status;  // bound to an unspecified address, where no name is checked
  } cases[] = {
      {"name and port", {{"Host", "localhost:8080"}}, 200, 200},
      {"no port", {{"Host", "127.0.0.1"}}, 200, 200},
      {"bracketed address", {{"Host", "[::1]:8080"}}, 200, 200},
      {"name in capitals", {{"Host", "LOCALHOST"}}, 200, 200},
      {"port not digits", {{"Host", "localhost:abc"}}, 400, 400},
      {"port with a sign", {{"Host", "localhost:+80"}}, 400, 400},
      {"text after the brackets", {{"Host", "[::1]evil"}}, 400, 400},
      {"text after bracket and port", {{"Host", "[::1]:80evil"}}, 400, 400},
      {"bracketed IPv4", {{"Host", "[127.0.0.1]"}}, 400, 400},
      {"unbracketed IPv6", {{"Host", "::1"}}, 400, 400},
      {"user information", {{"Host", "evil@localhost"}}, 400, 400},
      {"a path", {{"Host", "localhost/x"}}, 400, 400},
      {"a space", {{"Host", "local host"}}, 400, 400},
      {"another name", {{"Host", "evil.example:8080"}}, 403, 200},
      {"origin with port", {{"Origin", "http://localhost:3000"}}, 200, 200},
      {"origin of an IPv6 address", {{"Origin", "http://[::1]:3000"}}, 200, 200},
      {"origin with user information", {{"Origin", "http://127.0.0.1:80@evil.example"}}, 403, 403},
      {"origin with a path", {{"Origin", "http://localhost/"}}, 403, 403},
      {"origin port not digits", {{"Origin", "http://localhost:3x"}}, 403, 403},
      {"origin without scheme", {{"Origin", "localhost"}}, 403, 403},
      {"origin of another name", {{"Origin", "https://evil.example"}}, 403, 200},
  };
  for (const Case& c : cases) {
    Response r = loopback.Handle(Stateless("tools/list", "", c.headers), Alive);
    EXPECT_EQ(r.status, c.loopback_status) << c.name << ": " << r.body;
    r = open.Handle(Stateless("tools/list", "", c.headers), Alive);
    EXPECT_EQ(r.status, c.open_status) << c.name << ": " << r.body;
  }
  Request twice = Stateless("tools/list");
  // Added straight to the headers, because going through the helpers could replace the first one.
  // The value equals the default, so the refusal is for the number of Host lines and not for a
  // disagreement, and the lower-case name must count as the same header.
  twice.headers.push_back({"host", "127.0.0.1:8080"});
  for (Endpoint* endpoint : {&loopback, &open}) {
    Response r = endpoint->Handle(twice, Alive);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body)["error"]["message"], "bad request: more than one Host header");
  }
  // The message quotes the value as it was sent, here with the quotes escaped inside the JSON
  // string.
  EXPECT_EQ(json::parse(loopback.Handle(Stateless("tools/list", "", {{"Host", "localhost:abc"}}), Alive).body)
                ["error"]["message"],
            "bad request: invalid Host header \"localhost:abc\"");
}

TEST(CheckFramingTest, OneSureLengthOrNone) {
  // Content-Length: 0 beside chunked is refused too: the presence of both headers decides, not the
  // value. Repeated lengths are compared after trimming, so "5" and " 5" agree, whereas a repeated
  // chunked is refused even though its lines are equal.
  struct Case {
    std::string name;
    std::vector<Header> headers;
    std::string refusal;  // empty: sound
  } cases[] = {
      {"length", {{"Content-Length", "5"}}, ""},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, ""},
      {"chunked in capitals", {{"transfer-encoding", "Chunked"}}, ""},
      {"no body", {}, ""},
      {"the same length twice", {{"Content-Length", "5"}, {"content-length", " 5"}}, ""},
      {"length and chunked", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       "bad request: Content-Length together with Transfer-Encoding"},
      {"chunked and length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "0"}},
       "bad request: Content-Length together with Transfer-Encoding"},
      {"two lengths", {{"Content-Length", "5"}, {"Content-Length", "50"}},
       "bad request: conflicting Content-Length values"},
      {"another coding", {{"Transfer-Encoding", "gzip, chunked"}}, "bad request: Transfer-Encoding other than chunked"},
      {"chunked twice", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       "bad request: Transfer-Encoding other than chunked"},
  };
  for (const Case& c : cases) {
    std::optional<Response> r = CheckFraming(c.headers);
    if (c.refusal.empty()) {
      EXPECT_FALSE(r.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(HeaderOf(*r, "Connection"), "close") << c.name;
    EXPECT_EQ(json::parse(r->body)["error"]["message"], c.refusal) << c.name;
  }
}

// A full table makes room: the idle session used longest ago ends (404 from
// then on), one with a call running stays, and the newcomer gets its own.
TEST_F(EndpointTest, AFullSessionTableEndsTheLeastRecentlyUsedIdleSession) {
  Endpoint endpoint(server_, {});
  // The order matters: busy is opened first and is the oldest of all, so it would be the one to go
  // if running calls were not taken into account.
  std::string busy = Initialize(endpoint);
  std::string idle = Initialize(endpoint);
  auto call = std::async(std::launch::async, [&] {
    return endpoint.Handle(
        Post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"slow"}})", {{"Mcp-Session-Id", busy}}),
        Alive);
  });
  // Flooding before the call has started could find busy idle and end it.
  ASSERT_TRUE(started_.Wait());
  // Starts at 2 for the two sessions already open: 1022 more fill the table to exactly 1024
  // without pushing one out.
  for (size_t i = 2; i < kMaxSessions; ++i) Initialize(endpoint);  // the flood
  auto ping = [&](const std::string& id) {
    return endpoint.Handle(Post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {{"Mcp-Session-Id", id}}), Alive)
        .status;
  };
  // Session number 1025, the first that needs a place made for it.
  std::string newcomer = Initialize(endpoint);
  EXPECT_EQ(newcomer.size(), 32u);
  EXPECT_EQ(ping(newcomer), 200);
  EXPECT_EQ(ping(idle), 404);
  EXPECT_EQ(ping(busy), 200);
  // Lets the slow call return now instead of holding the test until its own wait runs out.
  endpoint.Abort();
  ASSERT_EQ(call.wait_for(kPatience), std::future_status::ready);
}

TEST_F(EndpointTest, ProgressComesAsAnEventStream) {
  Endpoint endpoint(server_, {});
  Response r = endpoint.Handle(
      Stateless("tools/call", R"("name":"stepper","arguments":{})",
                {{"Mcp-Name", "stepper"}}),
      Alive);
  // Without a progress token: one JSON reply.
  EXPECT_EQ(r.stream, nullptr);
  // Written out because the shared _meta has no progressToken; that token is what separates this
  // request from the one above.
  Request with_token = Post(
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"stepper","arguments":{},)"
      R"("_meta":{"progressToken":"p","io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
      R"("io.modelcontextprotocol/clientCapabilities":{}}}})",
      {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "stepper"}});
  Response streamed = endpoint.Handle(with_token, Alive);
  ASSERT_NE(streamed.stream, nullptr);
  EXPECT_EQ(HeaderOf(streamed, "Content-Type"), "text/event-stream");
  std::vector<json> events;
  // Bounds the wait: 200 reads of at most 50 ms each, about 10 seconds, after which the count
  // below fails instead of the test hanging.
  for (int i = 0; i < 200; ++i) {
    std::string event;
    EventStream::Next next = streamed.stream->Read(&event, std::chrono::milliseconds(50));
    if (next == EventStream::Next::kEnd) break;
    if (next == EventStream::Next::kWaiting) continue;
    ASSERT_TRUE(event.starts_with("event: message\ndata: ")) << event;
    ASSERT_TRUE(event.ends_with("\n\n")) << event;
    // 21 is the length of "event: message\ndata: " (14 + 1 + 6). The two newlines left at the end
    // are whitespace to the JSON parser.
    events.push_back(json::parse(event.substr(21)));
  }
  // The tool's two reports and then its reply, in that order.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["method"], "notifications/progress");
  EXPECT_EQ(events[1]["params"]["progress"], 2);
  EXPECT_EQ(events[2]["id"], 9);
  // Reading to kEnd does not free the place; dropping the last reference to the stream does. A
  // holder that keeps a finished stream keeps its place as well.
  EXPECT_EQ(endpoint.InFlight(), 1u);  // until the stream is let go
  streamed.stream.reset();
  EXPECT_EQ(endpoint.InFlight(), 0u);
}

TEST_F(EndpointTest, AClientThatGoesAwayCancelsItsCall) {
  Endpoint endpoint(server_, {});
  std::atomic<bool> alive{true};
  auto served = std::async(std::launch::async, [&] {
    return endpoint.Handle(Stateless("tools/call", R"("name":"slow")", {{"Mcp-Name", "slow"}}),
                           [&] { return alive.load(); });
  });
  // Leaving earlier could end the request before the tool runs, and cancelled_ would then stay
  // false.
  ASSERT_TRUE(started_.Wait());
  // Noticed at the next liveness check, so within about kClientCheckInterval.
  alive = false;
  ASSERT_EQ(served.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(cancelled_.load());
  EXPECT_EQ(endpoint.InFlight(), 0u);
}

TEST_F(EndpointTest, CancellationNoticeReachesACallOfTheSameSession) {
  Endpoint endpoint(server_, {});
  std::string id = Initialize(endpoint);
  std::vector<Header> in_session = {{"Mcp-Session-Id", id}};
  auto served = std::async(std::launch::async, [&] {
    return endpoint.Handle(
        Post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"slow"}})", in_session), Alive);
  });
  ASSERT_TRUE(started_.Wait());
  // Sent while the first Handle is still blocked on the same session, so the session must not be
  // locked for the length of a call. The requestId 5 is the id of that call.
  Response notice = endpoint.Handle(
      Post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})", in_session), Alive);
  EXPECT_EQ(notice.status, 202);
  ASSERT_EQ(served.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(cancelled_.load());
  // A cancelled call gets no reply.
  EXPECT_EQ(served.get().status, 202);
}

// A call still running when time is up at shutdown is cancelled, and its
// client gets the call's reply, as a JSON body or as the stream's last event,
// not an empty answer it would wait on in vain.
TEST_F(EndpointTest, CallsCutShortAtShutdownStillGetTheirReplies) {
  Endpoint endpoint(server_, {});
  auto answered = std::async(std::launch::async, [&] {
    return endpoint.Handle(Stateless("tools/call", R"("name":"slow")", {{"Mcp-Name", "slow"}}), Alive);
  });
  // Can run on the test's own thread, since Handle returns a stream at once. The slow tool has no
  // progress handler, yet the token alone is enough to get a stream.
  Response streamed = endpoint.Handle(
      Post(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"slow","arguments":{},)"
           R"("_meta":{"progressToken":"p","io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
           R"("io.modelcontextprotocol/clientCapabilities":{}}}})",
           {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "slow"}}),
      Alive);
  ASSERT_NE(streamed.stream, nullptr);
  // Waits for two calls; the latch would already be set by the first, and the other might be cut
  // off before its tool ran.
  ASSERT_TRUE(running_.WaitFor(2));

  // Close leaves both calls running and only keeps new requests out; it is Abort that cancels
  // them.
  endpoint.Close();
  endpoint.Abort();
  ASSERT_EQ(answered.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(cancelled_.load());
  Response r = answered.get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["id"], 7);
  std::vector<json> events;
  for (int i = 0; i < 200; ++i) {
    std::string event;
    EventStream::Next next = streamed.stream->Read(&event, std::chrono::milliseconds(50));
    if (next == EventStream::Next::kEnd) break;
    if (next == EventStream::Next::kEvent) events.push_back(json::parse(event.substr(21)));
  }
  // The slow tool reports no progress, so the reply is the only event. Its text "done" shows that
  // it is the tool's own result and not an error put in its place.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["id"], 9);
  EXPECT_EQ(events[0]["result"]["content"][0]["text"], "done");
}

TEST(HostsForAddressTest, NamesByKindOfAddress) {
  // Dereferences the parse result unchecked, so it is only for addresses that parse.
  auto hosts = [](const char* address) { return HostsForAddress(*net::IPAddr::Parse(address)); };
  const std::vector<std::string> loopback = {"localhost", "127.0.0.1", "::1"};
  EXPECT_EQ(hosts("127.0.0.1"), loopback);
  EXPECT_EQ(hosts("127.8.9.10"), loopback);
  EXPECT_EQ(hosts("::1"), loopback);
  EXPECT_EQ(hosts("198.51.100.7"), (std::vector<std::string>{"198.51.100.7"}));
  // The name comes from the parsed address, not from the text given, so hexadecimal digits come
  // out in lower case.
  EXPECT_EQ(hosts("2001:DB8::7"), (std::vector<std::string>{"2001:db8::7"}));
  // An empty list means that no name is checked, which is what the open endpoint in the Host tests
  // relies on.
  EXPECT_TRUE(hosts("0.0.0.0").empty());
  EXPECT_TRUE(hosts("::").empty());
}

}  // namespace
}  // namespace quorvel::mcphttp
