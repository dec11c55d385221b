// A stand-in for quorvel-pdf-reader that misbehaves on request, so the
// process tests can show what the server makes of each misbehaviour. The
// document it is given names what to do:
//
//   crash, abort, hang, spin, flood, garbage, cut, exit3, memory, silent
//                      misbehave in the way the name says
//   slow               answers like any other text, after 300 ms
//   inspect            page 1 reports where standard error goes, which other
//                      descriptors are open, the parent process and the CPU,
//                      address-space and core limits
//   anything else      a one-page document whose text is the input
//
// With --serve it is a fork server (pdf/fork_server.h) whose children do the
// same, so the tests can run every misbehaviour through both modes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/fork_server.h"
#include "pdf/reader_protocol.h"

namespace {

std::string ReadAll() {
  std::string body;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) body.append(buffer, static_cast<size_t>(n));
  return body;
}

void Write(const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(1, data.data() + off, data.size() - off);
    if (n <= 0) std::_Exit(1);
    off += static_cast<size_t>(n);
  }
}

std::string Limit(int resource) {
  struct rlimit l;
  getrlimit(resource, &l);
  return l.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(l.rlim_cur);
}

std::string Inspect() {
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

}  // namespace

// A crash by SIGSEGV even where a sanitizer would catch it and exit.
[[noreturn]] void Crash() {
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::_Exit(99);
}

// One document, the same in both modes.
int FakeDocument(size_t) {
  std::string body = ReadAll();
  std::string out;
  using namespace quorvel::pdf;
  if (body == "crash") {
    Crash();
  } else if (body == "abort") {
    std::abort();
  } else if (body == "hang") {
    while (true) ::pause();
  } else if (body == "spin") {
    volatile unsigned long x = 0;
    while (true) x = x + 1;
  } else if (body == "flood") {
    AppendCount(out, 1000000);
    std::string page(60000, 'a');
    for (uint32_t i = 1;; ++i) {
      out.clear();
      AppendPage(out, i, page);
      Write(out);
    }
  } else if (body == "garbage") {
    Write("C\0\0\0\2Pgarbage");
    return 0;
  } else if (body == "cut") {
    AppendCount(out, 2);
    AppendPage(out, 1, "first page");
    Write(out);
    Crash();
  } else if (body == "exit3") {
    return 3;
  } else if (body == "silent") {
    return 0;
  } else if (body == "memory") {
    std::vector<std::unique_ptr<char[]>> blocks;
    while (true) {
      blocks.emplace_back(new char[64 << 20]);
      std::memset(blocks.back().get(), 1, 64 << 20);
    }
  } else if (body == "slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else if (body == "inspect") {
    ::write(2, "noise on stderr\n", 16);
    AppendCount(out, 1);
    AppendPage(out, 1, Inspect());
    AppendEnd(out, false);
    Write(out);
    return 0;
  }
  AppendCount(out, 1);
  AppendPage(out, 1, body);
  AppendEnd(out, false);
  Write(out);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], quorvel::pdf::kServeFlag) == 0) {
    return quorvel::pdf::ServeForkRequests(0, FakeDocument);
  }
  return FakeDocument(0);
}
