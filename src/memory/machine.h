// How much memory this process may use on its machine, and the memory limit
// a server takes by default.
//
// The platform's part lives in machine_posix.cpp and machine_windows.cpp.
#pragma once

#include <cstdint>

namespace quorvel::memory {

// The default memory limit at most, and the least limit a server may have:
// room for the largest read and the largest message together (config checks
// -max-memory against it).
inline constexpr uint64_t kDefaultLimitCeiling = uint64_t{2} << 30;
inline constexpr uint64_t kMinLimit = uint64_t{1280} << 20;

// The machine's physical memory, or less where the process is held to less:
// the memory limit of its control group or of any group above it (Linux), or
// of its job (Windows). 0 when it cannot be found out.
uint64_t MachineMemory();

// The default limit for a machine of `machine` bytes (0: unknown): half of
// it, at most kDefaultLimitCeiling, at least kMinLimit.
uint64_t DefaultLimit(uint64_t machine);

}  // namespace quorvel::memory
