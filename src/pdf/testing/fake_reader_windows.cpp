// A stand-in for quorvel-pdf-reader.exe that misbehaves on request, so the
// process tests can show what the server makes of each misbehaviour (the
// POSIX form is fake_reader.cpp). Started with --serve it waits for a
// hand-over as the real reader does, and watches the same limits. The
// document names what to do:
//
//   crash, abort, hang, spin, flood, garbage, cut, exit3, memory, silent
//                      misbehave in the way the name says
//   slow               answers like any other text, after 300 ms
//   inspect [HANDLE]   page 1 reports the process id, where standard error
//                      goes, whether HANDLE (a number) is the read end of
//                      the test's pipe holding kMarker, and the limits of
//                      the job the process is in
//   anything else      a one-page document whose text is the input
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/helper_windows.h"
#include "pdf/reader_protocol.h"

namespace {

constexpr char kMarker[] = "quorvel-inheritance-marker";

std::string ReadAll() {
  std::string body;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    body.append(buffer, n);
  }
  return body;
}

void Write(const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), data.data() + off,
                     static_cast<DWORD>(data.size() - off), &n, nullptr)) {
      std::_Exit(1);
    }
    off += n;
  }
}

std::string FileType(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "disk";
    default:
      return "none";
  }
}

std::string JobLimits() {
  BOOL in_job = FALSE;
  if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job) return "job=none";
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                   nullptr)) {
    return "job=unreadable";
  }
  const JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = info.BasicLimitInformation;
  DWORD flags = basic.LimitFlags;
  std::string text = "job=yes";
  text += " kill_on_close=" + std::to_string((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0);
  text += " active=" + ((flags & JOB_OBJECT_LIMIT_ACTIVE_PROCESS)
                            ? std::to_string(basic.ActiveProcessLimit)
                            : std::string("unlimited"));
  text += " cpu=" + ((flags & JOB_OBJECT_LIMIT_JOB_TIME)
                         ? std::to_string(basic.PerJobUserTimeLimit.QuadPart / 10'000'000)
                         : std::string("unlimited"));
  text += " memory=" + ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
                            ? std::to_string(info.ProcessMemoryLimit)
                            : std::string("unlimited"));
  return text;
}

std::string Inspect(const std::string& handle) {
  std::string text = "pid=" + std::to_string(::GetCurrentProcessId());
  text += " stderr=" + FileType(::GetStdHandle(STD_ERROR_HANDLE));
  if (!handle.empty()) {
    // The value may name some handle of this process's own: only the
    // marker in the pipe shows that it is the test's.
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(handle.c_str(), nullptr, 10)));
    char seen[sizeof kMarker] = {};
    DWORD n = 0;
    bool inherited = ::PeekNamedPipe(h, seen, sizeof seen - 1, &n, nullptr, nullptr) &&
                     std::strcmp(seen, kMarker) == 0;
    text += " inherited=" + std::string(inherited ? "yes" : "no");
  }
  text += ' ';
  text += JobLimits();
  text += ' ';
  return text;
}

[[noreturn]] void Crash() {
  *static_cast<volatile int*>(nullptr) = 1;
  std::_Exit(99);
}

// One document.
int FakeDocument(size_t) {
  std::string body = ReadAll();
  std::string out;
  using namespace quorvel::pdf;
  if (body == "crash") {
    Crash();
  } else if (body == "abort") {
    std::abort();
  } else if (body == "hang") {
    ::Sleep(INFINITE);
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
    Write(std::string("C\0\0\0\2Pgarbage", 13));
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
  } else if (body.rfind("inspect", 0) == 0) {
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "noise on stderr\n", 16, nullptr, nullptr);
    AppendCount(out, 1);
    AppendPage(out, 1, Inspect(body.size() > 8 ? body.substr(8) : std::string()));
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

}  // namespace

int main(int argc, char** argv) {
  quorvel::pdf::PrepareReaderProcess();
  if (argc == 2 && std::strcmp(argv[1], quorvel::pdf::kServeFlag) == 0) {
    std::_Exit(quorvel::pdf::ServeOneDocument(FakeDocument));
  }
  std::_Exit(FakeDocument(0));
}
