#include "memory/machine.h"

#include <gtest/gtest.h>

namespace quorvel::memory {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(DefaultLimitTest, HalfTheMachineWithinBounds) {
  struct Case {
    uint64_t machine;
    uint64_t limit;
  } cases[] = {
      {0, kDefaultLimitCeiling},        // unknown
      {23 * kGiB, kDefaultLimitCeiling},
      {4 * kGiB, 2 * kGiB},             // the 4 GiB control group
      {3 * kGiB, 3 * kGiB / 2},
      {2 * kGiB, kMinLimit},
      {kGiB / 2, kMinLimit},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultLimit(c.machine), c.limit) << c.machine;
}

TEST(MachineMemoryTest, KnownHere) {
  // Every machine the tests run on says how much memory it has; the group
  // limits can only lower it.
  uint64_t machine = MachineMemory();
  EXPECT_GT(machine, uint64_t{64} << 20);
}

}  // namespace
}  // namespace quorvel::memory
