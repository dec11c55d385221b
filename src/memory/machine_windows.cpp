/*
 * Starts from the machine's physical memory and lowers that figure to any memory limit set by the
 * job the process runs in.
 */
#include <windows.h>

#include <algorithm>

#include "memory/machine.h"

namespace quorvel::memory {

uint64_t MachineMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  uint64_t lowest = ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
  // A job that limits the memory of its processes (or of each one).
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    DWORD flags = job.BasicLimitInformation.LimitFlags;
    // Zero stands for unknown, so the first limit replaces it; a plain std::min would keep the
    // zero.
    auto lower = [&lowest](uint64_t limit) { lowest = lowest == 0 ? limit : std::min(lowest, limit); };
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) lower(job.JobMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) lower(job.ProcessMemoryLimit);
  }
  return lowest;
}

}  // namespace quorvel::memory
