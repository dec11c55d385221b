#include <windows.h>

#include <vector>

#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf::testing {

namespace {

// `relative` to the folder of this test's executable.
std::string Beside(const std::string& relative) {
  std::string reader = DefaultReaderPath();  // <folder>\quorvel-pdf-reader.exe
  return reader.substr(0, reader.find_last_of("\\/") + 1) + relative;
}

HANDLE Process(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::string FakeReader() { return Beside(QUORVEL_PDF_READER_FAKE); }
std::string RealReader() { return Beside(QUORVEL_PDF_READER_REAL); }
std::string MissingReader() { return Beside("quorvel-pdf-reader-missing.exe"); }

// Under wine on a busy machine a process takes seconds to end.
std::chrono::milliseconds Lateness() { return std::chrono::seconds(15); }

Watch::Watch(uint64_t pid)
    : handle_(reinterpret_cast<intptr_t>(
          pid == 0 ? nullptr : ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)))) {}

Watch::~Watch() {
  if (ok()) ::CloseHandle(Process(handle_));
}

bool Watch::ok() const { return handle_ != 0; }

bool Watch::EndsWithin(std::chrono::milliseconds timeout) const {
  return ::WaitForSingleObject(Process(handle_), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void Watch::Kill() const { ::TerminateProcess(Process(handle_), 9); }

size_t OpenHandles() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

uint64_t WaitReady(const ReaderService& service) {
  for (int i = 0; i < 6000 && service.ready_pid() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return service.ready_pid();
}

// The reader that waited before has been taken by a document and has ended
// with it; the next one waits.
bool BackToReady(const ReaderService& service, uint64_t before) {
  Watch taken(before);
  if (taken.ok() && !taken.EndsWithin(Lateness())) return false;
  return WaitReady(service) != 0;
}

// The job limits it, and where a Windows layer keeps no job limits (wine)
// the reader's own watch does.
bool MemoryLimitApplies(const ReaderOptions&) { return true; }

// Whichever notices first: the reader's own watch ends it, or the job
// refuses the allocation and the reader aborts.
std::vector<std::string> MemoryLimitErrors() {
  return {"PDF parser failed: reader killed (resource limit reached)",
          "PDF parser failed: reader crashed with signal SIGABRT"};
}

}  // namespace quorvel::pdf::testing
