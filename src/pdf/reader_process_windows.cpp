// A reader for one document on Windows: a process in a job of its own
// (process_windows.h), handed its document's limits (handover_windows.h),
// whose anonymous pipes carry the document in and the records out.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pdf/handover_windows.h"
#include "pdf/process_windows.h"
#include "pdf/reader.h"
#include "pdf/reader_process.h"
#include "pdf/serve.h"
#include "unicode/utf16_windows.h"

namespace quorvel::pdf {

namespace {

// Chunks of the document written and of the output read at a time.
constexpr DWORD kChunk = 1 << 16;

struct StatusSignal {
  DWORD status;
  const char* signal;
};

// Exceptions that end a process, by the signal a POSIX system would have
// sent for the same fault, so that a crash reads the same on every system.
constexpr StatusSignal kCrashes[] = {
    {kAbortExit, "SIGABRT"},
    {0xC0000409, "SIGABRT"},  // a fast fail (STATUS_STACK_BUFFER_OVERRUN)
    {0xC0000005, "SIGSEGV"},  // access violation
    {0xC0000006, "SIGSEGV"},  // in-page error
    {0xC00000FD, "SIGSEGV"},  // stack overflow
    {0xC000008C, "SIGSEGV"},  // array bounds exceeded
    {0xC000001D, "SIGILL"},   // illegal instruction
    {0xC0000096, "SIGILL"},   // privileged instruction
    {0xC000008D, "SIGFPE"},   // floating-point faults ...
    {0xC000008E, "SIGFPE"},
    {0xC000008F, "SIGFPE"},
    {0xC0000090, "SIGFPE"},
    {0xC0000091, "SIGFPE"},
    {0xC0000092, "SIGFPE"},
    {0xC0000093, "SIGFPE"},
    {0xC0000094, "SIGFPE"},  // integer division by zero
    {0xC0000095, "SIGFPE"},  // integer overflow
    {0x80000003, "SIGTRAP"},  // breakpoint
};

// How a process ended, by its exit status: the reader's own limit statuses,
// our kill, the crashes above, any other exception, or its own status.
ReaderEnd EndOf(DWORD status) {
  ReaderEnd end;
  if (status == kCpuLimitExit) {
    end.how = ReaderEnd::How::kCpuLimit;
    return end;
  }
  if (status == kMemoryLimitExit || status == kKilledExit) {
    end.how = ReaderEnd::How::kKilled;
    return end;
  }
  for (const StatusSignal& crash : kCrashes) {
    if (status == crash.status) {
      end.how = ReaderEnd::How::kSignal;
      end.signal = crash.signal;
      return end;
    }
  }
  end.how = status >= 0xC0000000 ? ReaderEnd::How::kException : ReaderEnd::How::kExited;
  end.code = status;
  return end;
}

// The anonymous pipes are blocking: a thread writes the document while the
// exchange reads the output, and a watcher kills the reader at the deadline,
// which ends both pipes. The kill is what frees a thread blocked on one.
class PipeReader final : public ReaderProcess {
 public:
  explicit PipeReader(HelperProcess helper) : helper_(std::move(helper)) {}
  ~PipeReader() override {
    // The reader is dead or about to be: nothing blocks for long here.
    helper_.Kill();
    EndWatch();
    if (writer_.joinable()) writer_.join();
  }

  Transfer Exchange(std::string_view document, size_t max_output, Clock::time_point deadline,
                    const base::CancelToken& cancel, std::string& output, std::string& io_error) override {
    writer_ = std::thread([this, document] { Write(document); });
    watcher_ = std::thread([this, deadline] { Watch(deadline); });
    Transfer transfer = Transfer::kDone;
    std::string buffer(kChunk, '\0');
    while (true) {
      if (cancel.cancelled()) {
        transfer = Transfer::kCancelled;
        break;
      }
      DWORD n = 0;
      if (!::ReadFile(helper_.output(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        DWORD err = ::GetLastError();
        if (err != ERROR_BROKEN_PIPE) {
          io_error = WindowsErrorCause(err);
          transfer = Transfer::kIoError;
        }
        break;
      }
      if (n == 0) continue;
      output.append(buffer.data(), n);
      if (output.size() > max_output) {
        transfer = Transfer::kTooLarge;
        break;
      }
    }
    EndWatch();
    // A kill for the deadline or the cancellation also ends the pipe: that
    // kill, not what it did to the pipe, is what happened.
    if (cancel.cancelled()) return Transfer::kCancelled;
    if (deadline_passed_) return Transfer::kDeadline;
    return transfer;
  }

  void Kill() override { helper_.Kill(); }

  std::optional<ReaderEnd> Wait(Clock::time_point deadline) override {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::optional<DWORD> status = helper_.Wait(static_cast<DWORD>(std::max<int64_t>(left.count(), 0)));
    if (!status) return std::nullopt;
    return EndOf(*status);
  }

 private:
  void Write(std::string_view document) {
    size_t sent = 0;
    // A reader that stops reading early (it failed) is no error here.
    while (sent < document.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(document.size() - sent, kChunk));
      if (!::WriteFile(helper_.input(), document.data() + sent, chunk, &n, nullptr)) break;
      sent += n;
    }
    helper_.CloseInput();
  }

  void Watch(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!done_changed_.wait_until(lock, deadline, [this] { return done_; })) {
      deadline_passed_ = true;
      helper_.Kill();
    }
  }

  // Ends the watcher.
  void EndWatch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  HelperProcess helper_;
  std::mutex mu_;
  std::condition_variable done_changed_;
  bool done_ = false;             // guarded by mu_
  bool deadline_passed_ = false;  // written by the watcher before it ends
  std::thread writer_;
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<ReaderProcess> ReaderOver(HelperProcess helper) {
  return std::make_unique<PipeReader>(std::move(helper));
}

std::string DefaultReaderPath() {
  std::wstring self(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return {};
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  size_t slash = self.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  self.resize(slash + 1);
  return unicode::Narrow(self) + std::string(kReaderName) + ".exe";
}

base::Result<std::unique_ptr<ReaderProcess>> StartReader(const std::string& path, const ReaderLimits& limits) {
  base::Result<HelperProcess> helper = StartHelper(path, kServeFlag, limits);
  if (!helper.ok()) return helper.status();
  // A reader that has ended before it took the hand-over shows it in the
  // exchange: no output, then how it ended.
  helper->HandOver(limits);
  return ReaderOver(std::move(*helper));
}

}  // namespace quorvel::pdf
