// ExtractText on Windows: every document is read by a reader process in a
// job of its own (process_windows.h), taken from the service or started for
// it, which gets the document through a hand-over (helper_windows.h).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pdf/helper_windows.h"
#include "pdf/process_windows.h"
#include "pdf/reader.h"
#include "pdf/reader_errors.h"
#include "pdf/reader_service.h"

namespace quorvel::pdf {

namespace {

using Clock = std::chrono::steady_clock;

// Chunks of the document written at a time.
constexpr DWORD kWriteChunk = 1 << 16;

struct StatusName {
  DWORD status;
  const char* signal;
};

// Exceptions that end a process, by the signal a POSIX system would have
// sent for the same fault, so that a crash reads the same on every system.
constexpr StatusName kCrashes[] = {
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

// Why a reader that left no complete output ended.
std::string DescribeEnd(DWORD status, const ReaderOptions& options, const std::string& decode_error) {
  if (status == kCpuLimitExit) return CpuLimitExceeded(options.cpu_seconds);
  if (status == kMemoryLimitExit || status == kKilledExit) return KilledAtLimit();
  for (const StatusName& crash : kCrashes) {
    if (status == crash.status) return CrashedWithSignal(crash.signal);
  }
  if (status >= 0xC0000000) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return "reader crashed with exception " + std::string(code);
  }
  if (status != 0) return ExitedWithStatus(status);
  return MalformedOutput(decode_error);
}

enum class Exchange { kDone, kCancelled, kDeadline, kTooLarge, kIoError };

// One document's exchange with its reader: a thread writes the document to
// the reader's input while this one reads the output, and a watcher kills
// the reader at the deadline, which ends both pipes. The pipes are
// anonymous and so blocking; the kill is what frees a thread blocked on
// one.
class Conversation {
 public:
  Conversation(HelperProcess& reader, Clock::time_point deadline) : reader_(reader), deadline_(deadline) {}
  ~Conversation() {
    // The reader is dead or about to be: nothing blocks for long here.
    reader_.Kill();
    Finish();
    if (writer_.joinable()) writer_.join();
  }

  // Sends the hand-over message. False when the reader does not take it
  // (it has ended).
  bool HandOver(const HelperLimits& limits) {
    std::string message = EncodeHandOver(limits);
    DWORD written = 0;
    return ::WriteFile(reader_.input(), message.data(), static_cast<DWORD>(message.size()), &written,
                       nullptr) &&
           written == message.size();
  }

  Exchange Talk(std::string_view document, std::string& output, size_t max_output,
                const base::CancelToken& cancel, DWORD& io_error) {
    writer_ = std::thread([this, document] { Write(document); });
    watcher_ = std::thread([this] { Watch(); });
    Exchange exchange = Exchange::kDone;
    {
      // The kill ends the read below through a broken pipe.
      base::CancelRegistration on_cancel = cancel.OnCancel([this] { reader_.Kill(); });
      std::string buffer(kWriteChunk, '\0');
      while (true) {
        if (cancel.cancelled()) {
          exchange = Exchange::kCancelled;
          break;
        }
        DWORD n = 0;
        if (!::ReadFile(reader_.output(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
          DWORD err = ::GetLastError();
          if (err != ERROR_BROKEN_PIPE) {
            io_error = err;
            exchange = Exchange::kIoError;
          }
          break;
        }
        if (n == 0) continue;
        output.append(buffer.data(), n);
        if (output.size() > max_output) {
          exchange = Exchange::kTooLarge;
          break;
        }
      }
    }
    Finish();
    if (cancel.cancelled()) return Exchange::kCancelled;
    if (deadline_passed_) return Exchange::kDeadline;
    return exchange;
  }

 private:
  void Write(std::string_view document) {
    size_t sent = 0;
    // A reader that stops reading early (it failed) is no error here.
    while (sent < document.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(document.size() - sent, kWriteChunk));
      if (!::WriteFile(reader_.input(), document.data() + sent, chunk, &n, nullptr)) break;
      sent += n;
    }
    reader_.CloseInput();
  }

  void Watch() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!done_changed_.wait_until(lock, deadline_, [this] { return done_; })) {
      deadline_passed_ = true;
      reader_.Kill();
    }
  }

  // Ends the watcher.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  HelperProcess& reader_;
  const Clock::time_point deadline_;
  std::mutex mu_;
  std::condition_variable done_changed_;
  bool done_ = false;             // guarded by mu_
  bool deadline_passed_ = false;  // written by the watcher before it ends
  std::thread writer_;
  std::thread watcher_;
};

// Reads the document with `reader`. nullopt: the reader did not take the
// document (it had ended before).
std::optional<base::Result<Extraction>> Read(HelperProcess& reader, std::string_view document,
                                             const ReaderOptions& options, const HelperLimits& limits,
                                             Clock::time_point deadline, const base::CancelToken& cancel) {
  Conversation conversation(reader, deadline);
  if (!conversation.HandOver(limits)) return std::nullopt;
  std::string output;
  DWORD io_error = 0;
  size_t max_output = static_cast<size_t>(limits.max_output_bytes);
  switch (conversation.Talk(document, output, max_output, cancel, io_error)) {
    case Exchange::kCancelled:
      return ReaderFailure("context canceled", base::ErrorKind::kCancelled);
    case Exchange::kDeadline:
      return ReaderFailure("no result within " + std::to_string(options.wall_milliseconds) + " ms",
                           base::ErrorKind::kTimeout);
    case Exchange::kTooLarge:
      return ReaderFailure("reader output exceeds " + std::to_string(max_output) + " bytes");
    case Exchange::kIoError:
      return ReaderFailure("read reader output: " + WindowsErrorCause(io_error));
    case Exchange::kDone:
      break;
  }

  Decoded decoded = DecodeOutput(output, max_output);
  switch (decoded.outcome) {
    case DecodeOutcome::kDocument:
      return std::move(decoded.extraction);
    case DecodeOutcome::kOpenError:
      return base::Status::Error(decoded.message);
    case DecodeOutcome::kFault:
      return ReaderFailure(decoded.message);
    case DecodeOutcome::kMalformed:
      break;
  }
  // The reader closed its output without a final record: find out why.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min(deadline, Clock::now() + std::chrono::seconds(1)) - Clock::now());
  std::optional<DWORD> status = reader.Wait(static_cast<DWORD>(std::max<int64_t>(left.count(), 0)));
  if (cancel.cancelled()) return ReaderFailure("context canceled", base::ErrorKind::kCancelled);
  if (!status) return ReaderFailure(KilledAtLimit());
  return ReaderFailure(DescribeEnd(*status, options, decoded.message));
}

}  // namespace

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
  int size = ::WideCharToMultiByte(CP_UTF8, 0, self.data(), static_cast<int>(self.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string dir(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, self.data(), static_cast<int>(self.size()), dir.data(), size, nullptr,
                        nullptr);
  return dir + std::string(kReaderName) + ".exe";
}

base::Result<Extraction> ExtractText(const base::CancelToken& cancel, std::string_view document,
                                     const ReaderOptions& options) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.wall_milliseconds);
  if (cancel.cancelled()) return ReaderFailure("context canceled", base::ErrorKind::kCancelled);
  if (document.size() > kMaxDocumentBytes) {
    return ReaderFailure("document exceeds " + std::to_string(kMaxDocumentBytes) + " bytes");
  }
  HelperLimits limits;
  limits.cpu_seconds = static_cast<uint32_t>(std::max(options.cpu_seconds, 0));
  limits.address_space_bytes = static_cast<uint64_t>(std::max<int64_t>(options.address_space_bytes, 0));
  limits.max_output_bytes = std::max(options.max_output_bytes, kMinMaxOutputBytes);

  std::string path;
  if (options.service) {
    base::Result<HelperProcess> taken = options.service->Take(limits);
    if (taken.ok()) {
      std::optional<base::Result<Extraction>> read = Read(*taken, document, options, limits, deadline, cancel);
      if (read) return std::move(*read);
    }
    // Whatever failed was not the document's doing: read it with a reader
    // of its own.
    options.service->CountFallback();
    path = options.service->reader_path();
  } else {
    path = options.reader_path.empty() ? DefaultReaderPath() : options.reader_path;
  }
  if (path.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  base::Result<HelperProcess> reader = StartHelper(path, kServeFlag, limits);
  if (!reader.ok()) return reader.status();
  std::optional<base::Result<Extraction>> read = Read(*reader, document, options, limits, deadline, cancel);
  if (read) return std::move(*read);
  // It ended before it took the document: say how.
  std::optional<DWORD> status = reader->Wait(1000);
  return ReaderFailure(status ? DescribeEnd(*status, options, "no output") : KilledAtLimit());
}

}  // namespace quorvel::pdf
