#include "base/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvel::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A count that tasks raise and a test waits on, with a bound.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    changed_.notify_all();
  }
  bool WaitFor(int at_least, milliseconds limit = milliseconds(10'000)) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= at_least; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(WorkersTest, BlockedTasksNeverHoldBackANewOne) {
  // Each task waits until all have started: only a thread per task, started
  // at once, lets them finish.
  constexpr int kTasks = 16;
  Workers workers(kTasks);
  Counter started, finished;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(workers.Run([&] {
      started.Add();
      started.WaitFor(kTasks);
      finished.Add();
    }));
  }
  EXPECT_TRUE(finished.WaitFor(kTasks));
  EXPECT_EQ(workers.Threads(), size_t{kTasks});
}

TEST(WorkersTest, IdleThreadsTakeTheNextTasks) {
  Workers workers(8);
  Counter done;
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(workers.Run([&] { done.Add(); }));
    ASSERT_TRUE(done.WaitFor(i));
    // The task has reported; its thread is idle again a moment later.
    auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (workers.Idle() < workers.Threads() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  // One after another, every task found the first thread idle.
  EXPECT_EQ(workers.Threads(), size_t{1});
}

TEST(WorkersTest, IdleThreadsEndAfterTheLimit) {
  Workers workers(4, milliseconds(20));
  Counter done;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(workers.Run([&] { done.Add(); }));
  ASSERT_TRUE(done.WaitFor(4));
  auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (workers.Threads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(workers.Threads(), size_t{0});
  // And new ones start when work comes again.
  ASSERT_TRUE(workers.Run([&] { done.Add(); }));
  EXPECT_TRUE(done.WaitFor(5));
}

TEST(WorkersTest, EndingWaitsForEveryTaskHandedOver) {
  std::atomic<int> done{0};
  {
    Workers workers(3);  // five of them still wait for a thread at the end
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(workers.Run([&] {
        std::this_thread::sleep_for(milliseconds(20));
        done.fetch_add(1);
      }));
    }
  }
  EXPECT_EQ(done.load(), 8);
}

// A gate that tasks wait at until it opens; it opens at the latest when it
// goes, so a failed test still ends its tasks.
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Past the maximum, tasks wait for a thread to come free: however many are
// handed over, no more threads run, and every task runs.
TEST(WorkersTest, NoMoreThreadsThanTheMaximum) {
  constexpr int kMax = 4;
  constexpr int kTasks = 64;
  Counter started, done;
  std::atomic<int> running{0}, most{0};
  Workers workers(kMax);
  Gate gate;  // opens before the workers end
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(workers.Run([&] {
      int now = running.fetch_add(1) + 1;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      started.Add();
      gate.Pass();
      running.fetch_sub(1);
      done.Add();
    }));
    EXPECT_LE(workers.Threads(), size_t{kMax});
  }
  ASSERT_TRUE(started.WaitFor(kMax));
  // A task that would have to wait is not taken.
  EXPECT_FALSE(workers.TryRun([] {}));
  gate.Open();
  ASSERT_TRUE(done.WaitFor(kTasks));
  EXPECT_EQ(most.load(), kMax);
  EXPECT_EQ(workers.Threads(), size_t{kMax});
}

TEST(WorkersTest, TryRunTakesAnIdleOrANewThread) {
  Workers workers(1);
  Counter done;
  ASSERT_TRUE(workers.TryRun([&] { done.Add(); }));  // a new thread
  ASSERT_TRUE(done.WaitFor(1));
  auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (workers.Idle() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(workers.TryRun([&] { done.Add(); }));  // the idle one
  EXPECT_TRUE(done.WaitFor(2));
  EXPECT_EQ(workers.Threads(), size_t{1});
}

}  // namespace
}  // namespace quorvel::base
