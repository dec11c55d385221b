// The seam between ExtractText and the operating system: one reader process
// reading one document. Behind it each platform only starts, limits and
// ends processes and moves their bytes (reader_process_posix.cpp,
// reader_process_windows.cpp, and the service's readers in
// reader_service_posix.cpp, reader_service_windows.cpp); what an outcome
// means (which error, whether to read the document again) is decided above
// it, in reader.cpp, once for every platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"

namespace quorvel::pdf {

using Clock = std::chrono::steady_clock;

// Limits of the reader of one document.
struct ReaderLimits {
  uint32_t cpu_seconds = 0;          // CPU time; 0: none
  uint64_t address_space_bytes = 0;  // address space (committed memory on Windows); 0: none
  uint64_t max_output_bytes = 0;     // the bound the reader's output keeps
};

// How a reader process ended, in the same terms on every platform.
struct ReaderEnd {
  enum class How {
    kExited,     // `code` is its exit status
    kSignal,     // a crash; `signal` names it ("SIGSEGV", or its number)
    kException,  // a crash with no signal of that kind; `code` is the exception
    kCpuLimit,   // it ran out of CPU time
    kKilled,     // it was killed: at a limit, or by us
  };
  How how = How::kExited;
  uint64_t code = 0;
  std::string signal;
};

// What moving a document's bytes to a reader and its records back came to.
enum class Transfer {
  kDone,       // the reader closed its output; `output` holds all of it
  kCancelled,  // the call was cancelled
  kDeadline,   // the deadline passed first
  kTooLarge,   // the output grew past its bound
  kIoError,    // reading the output failed; `io_error` says why
};

// One reader process. Destroying it kills the process and lets go of it.
class ReaderProcess {
 public:
  virtual ~ReaderProcess() = default;

  // Writes `document` to the reader and collects its output in `output`
  // until the reader closes it, `deadline` passes, `cancel` fires or the
  // output exceeds `max_output` bytes. A reader that stops reading early
  // (it failed) is no error here. Kill ends a transfer in progress.
  virtual Transfer Exchange(std::string_view document, size_t max_output, Clock::time_point deadline,
                            const base::CancelToken& cancel, std::string& output, std::string& io_error) = 0;
  // Ends the process at once; harmless when it has ended. Quick, and safe
  // from any thread (a cancellation callback) while the object lives.
  virtual void Kill() = 0;
  // Waits until `deadline` for the process to end, then kills it. How it
  // ended; nullopt when that cannot be known (on POSIX the fork server died
  // before it told; on Windows the process would not end even when killed).
  virtual std::optional<ReaderEnd> Wait(Clock::time_point deadline) = 0;
};

// Starts the reader at `path` for one document, under `limits` before it
// reads a byte of it. Errors: "PDF parser failed: start quorvel-pdf-reader:
// <cause>" and the like.
base::Result<std::unique_ptr<ReaderProcess>> StartReader(const std::string& path, const ReaderLimits& limits);

}  // namespace quorvel::pdf
