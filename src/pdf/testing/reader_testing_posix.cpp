/*
 * Does the per-platform steps with pidfds and /proc. A Watch takes its pidfd when constructed, so
 * later polls and kills reach that same process even if its pid is reused. Children and open
 * descriptors are counted by listing /proc afresh on each call.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pdf/process_posix.h"
#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf::testing {

namespace {

// The live processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Not every entry is a process, and a process may end during the scan; without a stat line the
    // entry is skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold anything but the last ')'.
    size_t close = line.rfind(')');
    // In "42 (a) b) S 7" the last ')' is at 8, so the state is at 10 and the parent's pid starts
    // at 12.
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    pid_t ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    // A zombie has ended and only waits to be reaped, so it doesn't count; stoi stops at the space
    // after the pid.
    if (ppid == parent && state != 'Z') children.push_back(std::stoi(line));
  }
  return children;
}

}  // namespace

std::string FakeReader() { return QUORVEL_PDF_READER_FAKE; }

std::string RealReader() {
  const char* dir = std::getenv("QUORVEL_BINARY_DIR");
  return dir ? std::string(dir) + "/bin/" + std::string(kReaderName) : std::string();
}

std::string MissingReader() { return RealReader() + "-missing"; }

std::chrono::milliseconds Lateness() { return std::chrono::seconds(1); }

Watch::Watch(uint64_t pid) : handle_(pid == 0 ? -1 : PidfdOpen(static_cast<pid_t>(pid))) {}

Watch::~Watch() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool Watch::ok() const { return handle_ >= 0; }

bool Watch::EndsWithin(std::chrono::milliseconds timeout) const {
  struct pollfd p = {static_cast<int>(handle_), POLLIN, 0};
  // A pidfd turns readable when its process ends; a timeout (0) and an error (-1) both give false.
  // poll ignores a negative descriptor, so an unwatched process waits out the timeout.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

void Watch::Kill() const { PidfdKill(static_cast<int>(handle_)); }

size_t OpenHandles() {
  size_t n = 0;
  // The count includes the descriptor that the listing itself holds open, so compare counts rather
  // than read one alone.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The fork server is there from the first document on.
uint64_t WaitReady(const ReaderService& service) { return service.ready_pid(); }

bool BackToReady(const ReaderService& service, uint64_t before) {
  if (service.ready_pid() != before) return false;
  // Up to 200 looks, 10 ms apart: a child gets about two seconds to end.
  for (int i = 0; i < 200; ++i) {
    if (ChildrenOf(static_cast<pid_t>(before)).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool MemoryLimitApplies(const ReaderOptions& options) {
  return Inspect(options).find(" as=unlimited") == std::string::npos;
}

// The library's allocation fails, and it aborts.
std::vector<std::string> MemoryLimitErrors() { return {"PDF parser failed: reader crashed with signal SIGABRT"}; }

}  // namespace quorvel::pdf::testing
