#include "base/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::base {
namespace {

TEST(CancelTest, CallbacksRunOnceAndUnregister) {
  CancelSource source;
  CancelToken token = source.token();
  int runs = 0, dropped = 0;
  auto keep = token.OnCancel([&] { ++runs; });
  { auto gone = token.OnCancel([&] { ++dropped; }); }
  EXPECT_FALSE(token.cancelled());
  source.Cancel();
  source.Cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto after = token.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already cancelled: runs at once
  EXPECT_FALSE(CancelToken().cancelled());
}

TEST(CancelTest, ConcurrentRegistrationAndCancel) {
  for (int round = 0; round < 50; ++round) {
    CancelSource source;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, token = source.token()] {
        auto reg = token.OnCancel([&] { runs.fetch_add(1); });
        while (!token.cancelled()) std::this_thread::yield();
      });
    }
    source.Cancel();
    for (auto& t : threads) t.join();
    EXPECT_LE(runs.load(), 4);
  }
}

}  // namespace
}  // namespace quorvel::base
