#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "pdf/testing/fake_reader.h"

namespace quorvel::pdf::testing {

namespace {

std::string Limit(int resource) {
  struct rlimit l;
  getrlimit(resource, &l);
  return l.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(l.rlim_cur);
}

}  // namespace

void Crash() {
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::_Exit(99);
}

void Hang() {
  while (true) ::pause();
}

// Where standard error goes, which other descriptors are open, the parent
// process and the CPU, address-space and core limits.
std::string Inspect(std::string_view) {
  char target[256] = {};
  ssize_t n = ::readlink("/proc/self/fd/2", target, sizeof target - 1);
  std::string text = "stderr=" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  text += " open=";
  for (int fd = 3; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) text += std::to_string(fd) + ",";
  }
  text += " ppid=" + std::to_string(::getppid());
  text += " cpu=" + Limit(RLIMIT_CPU) + " as=" + Limit(RLIMIT_AS) + " core=" + Limit(RLIMIT_CORE);
  return text;
}

}  // namespace quorvel::pdf::testing
