#include "html/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::html {
namespace {

// Fills `size` bytes of `block` with a pattern that depends on `seed`.
void Fill(void* block, size_t size, char seed) {
  auto* bytes = static_cast<char*>(block);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 97);
}
bool Holds(const void* block, size_t size, char seed) {
  const auto* bytes = static_cast<const char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<char>(seed + i % 97)) return false;
  }
  return true;
}

TEST(ArenaTest, ReallocateKeepsTheContents) {
  // Within a size class, across classes, from a small block to a large one
  // (over 64 KiB) and between large ones.
  struct {
    size_t from, to;
  } cases[] = {{10, 16}, {16, 17}, {100, 5000}, {4000, 70000}, {70000, 300000}, {300000, 40}};
  for (const auto& c : cases) {
    Arena arena;
    void* block = arena.Allocate(c.from);
    Fill(block, c.from, 'a');
    void* grown = arena.Reallocate(block, c.to);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(Holds(grown, std::min(c.from, c.to), 'a')) << c.from << " -> " << c.to;
    Fill(grown, c.to, 'b');  // the whole new size is usable
    EXPECT_TRUE(Holds(grown, c.to, 'b'));
    if (c.to <= 16 || c.to < c.from) {
      EXPECT_EQ(grown, block) << "the block had room";
    }
  }
}

TEST(ArenaTest, ReallocateOfNullAllocatesAndAMovedBlockIsFreed) {
  Arena arena;
  void* block = arena.Reallocate(nullptr, 100000);
  ASSERT_NE(block, nullptr);
  const size_t held = arena.held_bytes();
  EXPECT_GE(held, 100000u);
  void* grown = arena.Reallocate(block, 200000);
  ASSERT_NE(grown, block);
  EXPECT_EQ(arena.held_bytes(), held - 100000 + 200000);  // the old large block went back
  // A freed small block is reused by the next of its class.
  void* small = arena.Allocate(24);
  void* moved = arena.Reallocate(small, 40);
  ASSERT_NE(moved, small);
  EXPECT_EQ(arena.Allocate(20), small);
}

// The chunks of ended Arenas are kept, up to the limit, and the next Arena,
// on any thread, takes them before it asks the system.
TEST(ArenaTest, ChunksAreKeptForTheNextArenaWithinTheLimit) {
  Arena::ReleaseKeptOver(0);
  size_t chunk = 0;
  {
    Arena arena;
    arena.Allocate(100);
    chunk = arena.held_bytes();
    for (int i = 0; i < 4000; ++i) arena.Allocate(64 * 1024);  // past the limit
  }
  EXPECT_EQ(Arena::kept_bytes(), kKeptChunkBytes);
  {
    Arena arena;
    arena.Allocate(100);
    EXPECT_EQ(arena.held_bytes(), chunk);
    EXPECT_EQ(Arena::kept_bytes(), kKeptChunkBytes - chunk);  // taken, not asked for
    std::thread other([chunk] {
      Arena theirs;
      theirs.Allocate(100);
      EXPECT_EQ(Arena::kept_bytes(), kKeptChunkBytes - 2 * chunk);
    });
    other.join();
  }
  EXPECT_EQ(Arena::kept_bytes(), kKeptChunkBytes);
  Arena::ReleaseKeptOver(3 * chunk);
  EXPECT_EQ(Arena::kept_bytes(), 3 * chunk);
  Arena::ReleaseKeptOver(0);
  EXPECT_EQ(Arena::kept_bytes(), 0u);
}

// Many threads whose Arenas end together keep no more than the limit
// between them (one pool a thread kept up to the limit each), and threads
// that end leave nothing behind for LeakSanitizer (the Windows build crashed
// as a thread with memory of its own kept ended).
TEST(ArenaTest, ThreadsTogetherKeepNoMoreThanTheLimit) {
  Arena::ReleaseKeptOver(0);
  constexpr int kThreads = 8;
  constexpr size_t kEach = kKeptChunkBytes / 2;  // together four times the limit
  for (int round = 0; round < 2; ++round) {
    // Every Arena holds its share before any ends. A mutex and a condition,
    // not std::latch: under wine a latch here once left two threads waiting
    // after the count reached zero.
    std::mutex mu;
    std::condition_variable all_hold;
    int holding = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        Arena arena;
        while (arena.held_bytes() < kEach) arena.Allocate(64 * 1024);
        std::unique_lock<std::mutex> lock(mu);
        if (++holding == kThreads) all_hold.notify_all();
        all_hold.wait(lock, [&] { return holding == kThreads; });
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Arena::kept_bytes(), kKeptChunkBytes);
  }
  Arena::ReleaseKeptOver(0);
}

}  // namespace
}  // namespace quorvel::html
