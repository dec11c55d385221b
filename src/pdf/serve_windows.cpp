// The reader process's side on Windows: started with kServeFlag, it waits
// for the hand-over (handover_windows.h), watches its own limits and reads
// the one document.
#include "pdf/serve.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "pdf/handover_windows.h"

namespace quorvel::pdf {

namespace {

// How often a reader looks at its CPU time and memory: a limit is noticed
// this late at most, which a runaway allocation fills with some 100 MiB.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

LONG WINAPI EndWithException(EXCEPTION_POINTERS* exception) {
  ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void EndWithAbort(int) { ::TerminateProcess(::GetCurrentProcess(), kAbortExit); }

// Reads exactly `size` bytes of standard input; false at end-of-file.
bool ReadExactly(char* data, size_t size) {
  while (size > 0) {
    int n = ::_read(0, data, static_cast<unsigned>(size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t CpuTime100ns() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; };
  return ticks(kernel) + ticks(user);
}

uint64_t CommittedBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

// Ends the process when it exceeds `limits`; runs until then or until the
// process ends.
void WatchLimits(ReaderLimits limits) {
  uint64_t cpu_start = CpuTime100ns();
  uint64_t cpu_limit = uint64_t{limits.cpu_seconds} * 10'000'000;
  while (true) {
    std::this_thread::sleep_for(kWatchInterval);
    if (cpu_limit > 0 && CpuTime100ns() - cpu_start > cpu_limit) {
      ::TerminateProcess(::GetCurrentProcess(), kCpuLimitExit);
    }
    if (limits.address_space_bytes > 0 && CommittedBytes() > limits.address_space_bytes) {
      ::TerminateProcess(::GetCurrentProcess(), kMemoryLimitExit);
    }
  }
}

}  // namespace

void PrepareReaderProcess() {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Without this a crash may start a debugger or an error report, which
  // keeps the process alive until the deadline.
  ::SetUnhandledExceptionFilter(EndWithException);
  std::signal(SIGABRT, EndWithAbort);
}

int ServeDocuments(ReadDocumentFn read_document) {
  char message[kHandOverBytes];
  ReaderLimits limits;
  if (!ReadExactly(message, sizeof message) ||
      !DecodeHandOver(std::string_view(message, sizeof message), limits)) {
    return kLetGoExit;
  }
  // The watch runs until the process ends. It is not detached: a thread
  // detached right after it was made is, now and then, never run (or crashes
  // the process) with the Windows build's threads, as seen under wine. Its
  // object is never destroyed, so the process ends with it still running.
  new std::thread(WatchLimits, limits);
  return read_document(static_cast<size_t>(limits.max_output_bytes));
}

}  // namespace quorvel::pdf
