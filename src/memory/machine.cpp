/*
 * Takes half the machine's memory, within a floor and a ceiling; zero gives the ceiling.
 */
#include "memory/machine.h"

#include <algorithm>

namespace quorvel::memory {

uint64_t DefaultLimit(uint64_t machine) {
  if (machine == 0) return kDefaultLimitCeiling;
  return std::max(kMinLimit, std::min(kDefaultLimitCeiling, machine / 2));
}

}  // namespace quorvel::memory
