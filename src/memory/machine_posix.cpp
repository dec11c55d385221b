#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "memory/machine.h"

namespace quorvel::memory {
namespace {

// The number at the start of a control group's limit file; 0 for "max", a
// missing file or anything else.
uint64_t LimitIn(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') return 0;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The lowest limit in `file` of the group at `group` (a path below `root`)
// and of every group above it.
uint64_t LowestLimit(const std::string& root, std::string group, const char* file, uint64_t lowest) {
  for (;;) {
    uint64_t limit = LimitIn(root + group + "/" + file);
    if (limit > 0) lowest = lowest == 0 ? limit : std::min(lowest, limit);
    if (group.empty() || group == "/") break;
    size_t slash = group.rfind('/');
    group = slash == std::string::npos ? "" : group.substr(0, slash);
  }
  return lowest;
}

}  // namespace

uint64_t MachineMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  uint64_t lowest = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
  // Control groups: each line of /proc/self/cgroup is "ID:CONTROLLERS:PATH";
  // version 2 has the one line "0::PATH".
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      lowest = LowestLimit("/sys/fs/cgroup", path, "memory.max", lowest);
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      lowest = LowestLimit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", lowest);
    }
  }
  return lowest;
}

}  // namespace quorvel::memory
