#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pdf/testing/fake_reader.h"

namespace quorvel::pdf::testing {

namespace {

constexpr char kMarker[] = "quorvel-inheritance-marker";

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

}  // namespace

void Crash() {
  *static_cast<volatile int*>(nullptr) = 1;
  std::_Exit(99);
}

void Hang() {
  while (true) ::Sleep(INFINITE);
}

// The process id, where standard error goes, whether HANDLE (a number) is
// the read end of the test's pipe holding kMarker, and the limits of the job
// the process is in.
std::string Inspect(std::string_view argument) {
  std::string handle(argument);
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

}  // namespace quorvel::pdf::testing
