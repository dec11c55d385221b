#include "memory/budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace quorvel::memory {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPatience{20000};  // reached only when broken

Clock::time_point In(milliseconds d) { return Clock::now() + d; }

constexpr uint64_t M = kMiB;

// Capacity 100 MiB, of which a Grow may take 60: stagings share 40.
class BudgetTest : public ::testing::Test {
 protected:
  // Waits (bounded) until `n` takers wait in the budget's queues.
  bool WaitForWaiting(size_t n) {
    auto deadline = In(kPatience);
    while (budget_.waiting() != n) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  Budget budget_{100 * M, 60 * M};
  base::CancelToken never_;
};

TEST_F(BudgetTest, StagingsShareWhatTheLargestGrowLeaves) {
  base::Result<Reservation> a = budget_.Stage(25 * M, In(kPatience), never_);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(budget_.held(), 25 * M);
  // 25 + 20 would pass 40: it waits, and fails at its deadline.
  base::Result<Reservation> b = budget_.Stage(20 * M, In(milliseconds(30)), never_);
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(b.status().Is(base::ErrorKind::kTimeout));
  EXPECT_EQ(b.status().message(), "server busy: no room for 20 MiB of the 100 MiB memory limit in time");
  EXPECT_EQ(budget_.waiting(), 0u);
  // More than the share can ever hold fails at once.
  auto start = Clock::now();
  EXPECT_FALSE(budget_.Stage(41 * M, In(kPatience), never_).ok());
  EXPECT_LT(Clock::now() - start, kPatience / 2);
  // Room comes back when a reservation goes.
  a = Reservation();
  EXPECT_EQ(budget_.held(), 0u);
  EXPECT_TRUE(budget_.Stage(40 * M, In(kPatience), never_).ok());
  EXPECT_EQ(budget_.held(), 0u);  // that one went at once too
}

TEST_F(BudgetTest, AWaitingStageIsCancelled) {
  base::Result<Reservation> a = budget_.Stage(40 * M, In(kPatience), never_);
  ASSERT_TRUE(a.ok());
  base::CancelSource source;
  auto waiting = std::async(std::launch::async, [&] { return budget_.Stage(M, In(kPatience), source.token()); });
  ASSERT_TRUE(WaitForWaiting(1));
  source.Cancel();
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  base::Result<Reservation> b = waiting.get();
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.status().message(), "context canceled");
  EXPECT_EQ(budget_.held(), 40 * M);
  EXPECT_EQ(budget_.waiting(), 0u);
}

TEST_F(BudgetTest, GrowWaitsForRoomAndGoesBeforeStagings) {
  base::Result<Reservation> a = budget_.Stage(10 * M, In(kPatience), never_);
  base::Result<Reservation> b = budget_.Stage(10 * M, In(kPatience), never_);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->Grow(70 * M, In(kPatience), never_).ok());  // 70 + 10 held
  EXPECT_EQ(budget_.held(), 80 * M);
  // b needs 50 more and only 20 are free: it waits.
  auto growing = std::async(std::launch::async, [&] { return b->Grow(60 * M, In(kPatience), never_); });
  ASSERT_TRUE(WaitForWaiting(1));
  // A staging that would fit waits behind it, however small.
  auto staging = std::async(std::launch::async, [&] { return budget_.Stage(M, In(kPatience), never_); });
  ASSERT_TRUE(WaitForWaiting(2));
  a->Shrink(10 * M);  // 10 + 10 held: b's 50 fit, then the staging's 1
  ASSERT_EQ(growing.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(growing.get().ok());
  ASSERT_EQ(staging.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(staging.get().ok());
  EXPECT_EQ(b->bytes(), 60 * M);
  EXPECT_EQ(budget_.held(), 70 * M);  // the staging went with its future
  EXPECT_EQ(budget_.peak(), 80 * M);
}

// Many readers stage, then grow to what they need, at once: however they
// interleave, none waits for ever (each has a deadline far beyond what the
// work needs), the budget is never overdrawn, and all finish.
TEST(BudgetStressTest, StageThenGrowAlwaysProgresses) {
  constexpr int kReaders = 24;
  constexpr int kRounds = 40;
  Budget budget(1000 * kMiB, 400 * kMiB);
  base::CancelToken never;
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < kRounds; ++i) {
        base::Result<Reservation> staged = budget.Stage((20 + (r * 7 + i) % 30) * kMiB, In(kPatience), never);
        if (!staged.ok()) {
          ++failed;
          continue;
        }
        if (!staged->Grow((100 + (r * 13 + i * 5) % 300) * kMiB, In(kPatience), never).ok()) ++failed;
        std::this_thread::yield();
        staged->Shrink(10 * kMiB);
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_LE(budget.peak(), 1000 * kMiB);
}

}  // namespace
}  // namespace quorvel::memory
