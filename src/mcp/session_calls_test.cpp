// The protocol core's calls: each on a thread of its own up to the limit,
// cancellable by the client, and sent as whole lines.
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "mcp/jsonrpc.h"
#include "mcp/testing/session_harness.h"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace testing;  // the session tests' shared helpers

TEST(SessionTest, SlowCallDoesNotBlockOthers) {
  Server server = MakeServer();
  AddEcho(server);
  Latch release, started;
  server.AddTool(Tool{"gate", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        started.Set();
                        release.Wait();
                        return ToolResult{"released", false};
                      }});
  SessionHarness h(server);
  h.Send(Call("1", "gate"));
  ASSERT_TRUE(started.Wait());
  h.Send(Request("2", "ping"));
  h.Send(Call("3", "echo", R"({"x":1})"));
  // Both run concurrently, so either may answer first; both answer while
  // the gated call is still running.
  std::set<int> answered = {h.Next()["id"].get<int>(), h.Next()["id"].get<int>()};
  EXPECT_EQ(answered, (std::set<int>{2, 3}));
  release.Set();
  json last = h.Next();
  EXPECT_EQ(last["id"], 1);
  EXPECT_EQ(ToolText(last).first, "released");
}

TEST(SessionTest, CancellationReachesTheHandlerAndSuppressesItsReply) {
  Server server = MakeServer();
  Counter started, returned;
  std::atomic<bool> saw_cancel{false};
  server.AddTool(Tool{"slow", "", OpenSchema(), [&](const base::CancelToken& cancel, const json&) {
                        started.Add();
                        saw_cancel = WaitForCancel(cancel, kPatience);
                        returned.Add();
                        return ToolResult{"cancelled", true};
                      }});
  SessionHarness h(server);
  int round = 0;
  for (std::string id : {R"("c")", "7"}) {
    ++round;
    h.Send(Call(id, "slow"));
    ASSERT_TRUE(started.WaitFor(round));
    // A notice naming another id leaves the call alone.
    h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7x"}})");
    h.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
           R"(,"reason":"user gave up"}})");
    ASSERT_TRUE(returned.WaitFor(round, seconds(5))) << "cancellation did not reach the handler";
    EXPECT_TRUE(saw_cancel);
    // The cancelled call gets no reply: the next line answers the ping.
    h.Send(Request("\"after\"", "ping"));
    EXPECT_EQ(h.Next()["id"], "after");
  }
}

TEST(SessionTest, ManyConcurrentCallsWriteWholeLines) {
  constexpr int kCalls = 200;
  Server server = MakeServer();
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0;
  server.AddTool(Tool{"big", "", OpenSchema(), [&](const base::CancelToken&, const json& args) {
                        std::unique_lock<std::mutex> lock(mu);
                        peak = std::max(peak, ++running);
                        cv.notify_all();
                        // Hold every call until all run at once.
                        cv.wait_for(lock, kPatience, [&] { return peak == kCalls; });
                        --running;
                        lock.unlock();
                        int n = args.at("n").get<int>();
                        return ToolResult{std::string(20000 + n, char('a' + n % 26)), false};
                      }});
  SessionHarness h(server);
  std::thread writer([&] {
    for (int i = 0; i < kCalls; ++i) h.Send(Call(std::to_string(i), "big", R"({"n":)" + std::to_string(i) + "}"));
  });
  std::set<int> seen;
  for (int i = 0; i < kCalls; ++i) {
    json reply = h.Next();
    int n = reply["id"].get<int>();
    seen.insert(n);
    EXPECT_EQ(ToolText(reply).first, std::string(20000 + n, char('a' + n % 26)));
  }
  writer.join();
  EXPECT_EQ(seen.size(), size_t(kCalls));
  EXPECT_EQ(peak, kCalls);
}

// However many calls come, no more than kMaxCallThreads run at once; the
// rest wait for a thread, and every one is answered.
TEST(SessionTest, CallsPastTheThreadLimitWaitForAThread) {
  constexpr int kCalls = static_cast<int>(Server::kMaxCallThreads) + 44;
  Server server = MakeServer();
  std::mutex mu;
  int running = 0, peak = 0;
  Counter started;
  Latch release;
  server.AddTool(Tool{"gate", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        {
                          std::lock_guard<std::mutex> lock(mu);
                          peak = std::max(peak, ++running);
                        }
                        started.Add();
                        release.Wait();
                        std::lock_guard<std::mutex> lock(mu);
                        --running;
                        return ToolResult{"passed", false};
                      }});
  SessionHarness h(server);
  std::string calls;
  for (int i = 0; i < kCalls; ++i) {
    if (i > 0) calls += '\n';
    calls += Call(std::to_string(i), "gate");
  }
  h.Send(calls);
  // initialize is answered in order: every call has been handed over by now.
  h.Send(Request("\"init\"", "initialize", R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
  EXPECT_EQ(h.Next()["id"], "init");
  ASSERT_TRUE(started.WaitFor(static_cast<int>(Server::kMaxCallThreads)));
  release.Set();
  std::set<int> answered;
  for (int i = 0; i < kCalls; ++i) {
    json reply = h.Next();
    EXPECT_EQ(ToolText(reply).first, "passed");
    answered.insert(reply["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), size_t(kCalls));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(peak, static_cast<int>(Server::kMaxCallThreads));
}

// A line takes its memory before it is decoded, waiting while there is no
// room, and its calls hold it until they return.
TEST(SessionTest, ALineHoldsItsMemoryUntilItsCallsReturn) {
  Server server = MakeServer();
  Latch release, started;
  server.AddTool(Tool{"gate", "", OpenSchema(), [&](const base::CancelToken&, const json&) {
                        started.Set();
                        release.Wait();
                        return ToolResult{"released", false};
                      }});
  memory::Budget budget(MessageCost(1 << 20), 0);
  SessionHarness h(server, &budget);
  const std::string call = Call("1", "gate");
  h.Send(call);
  ASSERT_TRUE(started.Wait());
  EXPECT_EQ(budget.held(), MessageCost(call.size()));
  release.Set();
  EXPECT_EQ(h.Next()["id"], 1);

  // With no room left, the next line waits for it.
  base::Result<memory::Reservation> all =
      budget.Stage(budget.capacity(), memory::Clock::now() + kPatience, base::CancelToken());
  ASSERT_TRUE(all.ok());
  h.Send(Request("2", "ping"));
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (budget.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(budget.waiting(), 1u);
  all = memory::Reservation();
  EXPECT_EQ(h.Next()["id"], 2);
}

}  // namespace
}  // namespace quorvel::mcp
