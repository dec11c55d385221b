// Progress notifications of a tools/call.
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/jsonrpc.h"
#include "mcp/testing/session_harness.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace testing;  // the session tests' shared helpers

// Registers a tool whose four reports, 1, 1, 3 and 2, must give two notifications. Its reply text
// carries wanted(), so a test can compare what the handler saw with the token that was sent.
void AddStepper(Server& s) {
  Tool tool{"steps", "Reports progress.", OpenSchema(), nullptr};
  tool.progress_handler = [](const base::CancelToken&, const json&, Progress& progress) {
    progress.Report(1, 0, "searched 1 of 1 queries");
    progress.Report(1, 3, "again");   // not above the last: dropped
    progress.Report(3, 3, "read 2 of 2 pages");
    progress.Report(2, 3, "late");    // going back: dropped
    return ToolResult{progress.wanted() ? "wanted" : "not wanted", false};
  };
  s.AddTool(std::move(tool));
}

// The cases share one session and its lines are read strictly in order, so a notification that is
// missing, extra or late upsets the next read.
TEST(ProgressTest, NotificationsPrecedeTheReplyOnlyWithAToken) {
  Server server = MakeServer();
  AddStepper(server);
  SessionHarness h(server);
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
    // `meta` brings its own trailing comma, so it can be put in front of "name", and an empty one
    // still leaves valid params.
    h.Send(Request(std::to_string(id), "tools/call", "{" + c.meta + R"("name":"steps","arguments":{}})"));
    std::string line;
    if (!c.token.empty()) {
      ASSERT_TRUE(h.ReadRawLine(line));
      // Compared as raw text, which also checks member order and that a string token keeps its
      // quotes while 42 stays bare. The total of 0 is left out.
      EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)" +
                          c.token + R"(,"progress":1,"message":"searched 1 of 1 queries"}})");
      ASSERT_TRUE(h.ReadRawLine(line));
      EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)" +
                          c.token + R"(,"progress":3,"total":3,"message":"read 2 of 2 pages"}})");
    }
    // Without a token, this must already be the reply; a notification has no id to match.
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
    Progress progress("\"t\"", [&](const std::string& line) { lines.push_back(line); }, source.token());
    progress.Report(1, 0, "");
    progress.Close();
    progress.Report(2, 0, "");
  }
  // Checked after the first Progress is destroyed, so neither the report after Close nor the
  // destructor may have added a line.
  ASSERT_EQ(lines.size(), 1u);
  // The empty message is left out like the zero total, and the line reaches the callback with its
  // newline.
  EXPECT_EQ(lines[0], "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":"
                      "{\"progressToken\":\"t\",\"progress\":1}}\n");
  Progress cancelled("\"t\"", [&](const std::string& line) { lines.push_back(line); }, source.token());
  // Cancelled after construction, so Report has to notice a cancellation that happens during the
  // object's life.
  source.Cancel();
  cancelled.Report(5, 0, "x");
  EXPECT_EQ(lines.size(), 1u);
  Progress none;
  none.Report(1, 0, "x");  // no token: nothing to send to
  EXPECT_FALSE(none.wanted());
}

}  // namespace
}  // namespace quorvel::mcp
