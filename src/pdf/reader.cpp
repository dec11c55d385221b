// ExtractText on every platform: the limits of a reader, the exchange with
// it and what each of its outcomes means. Starting, limiting and ending the
// processes is the platform's (reader_process.h).
#include "pdf/reader.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "pdf/reader_errors.h"
#include "pdf/reader_process.h"
#include "pdf/reader_service.h"

namespace quorvel::pdf {

namespace {

// Address-space limits break the shadow memory of the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimitUsable = false;
#else
constexpr bool kAddressSpaceLimitUsable = true;
#endif
#else
constexpr bool kAddressSpaceLimitUsable = true;
#endif

// How long a reader that closed its output without a final record gets to
// tell how it ended.
constexpr auto kEndReport = std::chrono::seconds(1);

ReaderLimits LimitsOf(const ReaderOptions& options) {
  ReaderLimits limits;
  limits.cpu_seconds = static_cast<uint32_t>(std::max(options.cpu_seconds, 0));
  if (options.address_space_bytes > 0 && kAddressSpaceLimitUsable) {
    limits.address_space_bytes = static_cast<uint64_t>(options.address_space_bytes);
  }
  limits.max_output_bytes = std::max(options.max_output_bytes, kMinMaxOutputBytes);
  return limits;
}

// Why a reader that left no complete output ended.
std::string DescribeEnd(const ReaderEnd& end, const ReaderOptions& options, const std::string& decode_error) {
  switch (end.how) {
    case ReaderEnd::How::kCpuLimit:
      return CpuLimitExceeded(options.cpu_seconds);
    case ReaderEnd::How::kKilled:
      return KilledAtLimit();
    case ReaderEnd::How::kSignal:
      return CrashedWithSignal(end.signal);
    case ReaderEnd::How::kException: {
      char code[24];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(end.code));
      return CrashedWithException(code);
    }
    case ReaderEnd::How::kExited:
      break;
  }
  if (end.code != 0) return ExitedWithStatus(static_cast<unsigned long>(end.code));
  return MalformedOutput(decode_error);
}

// Gives the document to `reader` and makes the result of what comes back.
// nullopt: the reader ended without a final record and how cannot be known.
std::optional<base::Result<Extraction>> Converse(ReaderProcess& reader, std::string_view document,
                                                 const ReaderOptions& options, size_t max_output,
                                                 Clock::time_point deadline, const base::CancelToken& cancel) {
  std::string output;
  std::string io_error;
  Transfer transfer;
  {
    // The kill ends the transfer; the registration ends before the reader
    // is let go of.
    base::CancelRegistration on_cancel = cancel.OnCancel([&reader] { reader.Kill(); });
    transfer = reader.Exchange(document, max_output, deadline, cancel, output, io_error);
  }
  switch (transfer) {
    case Transfer::kCancelled:
      return ReaderFailure(base::kContextCanceled, base::ErrorKind::kCancelled);
    case Transfer::kDeadline:
      return ReaderFailure("no result within " + std::to_string(options.wall_milliseconds) + " ms",
                           base::ErrorKind::kTimeout);
    case Transfer::kTooLarge:
      return ReaderFailure("reader output exceeds " + std::to_string(max_output) + " bytes");
    case Transfer::kIoError:
      return ReaderFailure("read reader output: " + io_error);
    case Transfer::kDone:
      break;
  }

  Decoded decoded = DecodeOutput(output, max_output);
  if (decoded.outcome != DecodeOutcome::kMalformed) {
    // A final record is all the reader had to give, on every platform: it
    // is ended now rather than left to its exit (the library's teardown, or
    // a loop after the record), which would only cost CPU time.
    reader.Kill();
  }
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
  std::optional<ReaderEnd> end = reader.Wait(std::min(deadline, Clock::now() + kEndReport));
  if (cancel.cancelled()) return ReaderFailure(base::kContextCanceled, base::ErrorKind::kCancelled);
  if (!end) return std::nullopt;
  return ReaderFailure(DescribeEnd(*end, options, decoded.message));
}

}  // namespace

base::Result<Extraction> ExtractText(const base::CancelToken& cancel, std::string_view document,
                                     const ReaderOptions& options) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.wall_milliseconds);
  if (cancel.cancelled()) return ReaderFailure(base::kContextCanceled, base::ErrorKind::kCancelled);
  if (document.size() > kMaxDocumentBytes) {
    return ReaderFailure("document exceeds " + std::to_string(kMaxDocumentBytes) + " bytes");
  }
  ReaderLimits limits = LimitsOf(options);
  size_t max_output = static_cast<size_t>(limits.max_output_bytes);

  std::string path;
  if (options.service) {
    base::Result<std::unique_ptr<ReaderProcess>> taken = options.service->Take(limits);
    if (taken.ok()) {
      std::optional<base::Result<Extraction>> read =
          Converse(**taken, document, options, max_output, deadline, cancel);
      if (read) return std::move(*read);
    }
    // Whatever failed was not the document's doing: the service gave no
    // reader, or its reader's end cannot be known (the fork server died and
    // took it along). One reader of the document's own decides the document.
    options.service->CountFallback();
    path = options.service->reader_path();
  } else {
    path = options.reader_path.empty() ? DefaultReaderPath() : options.reader_path;
  }
  if (path.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  base::Result<std::unique_ptr<ReaderProcess>> reader = StartReader(path, limits);
  if (!reader.ok()) return reader.status();
  std::optional<base::Result<Extraction>> read = Converse(**reader, document, options, max_output, deadline, cancel);
  if (read) return std::move(*read);
  // A reader of our own whose end cannot be known would not end even when
  // killed; reading the document again would only meet the same.
  return ReaderFailure(KilledAtLimit());
}

}  // namespace quorvel::pdf
