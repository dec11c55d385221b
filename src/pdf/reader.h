// Reading the text of a PDF document in a separate process.
//
// A PDF library can crash, allocate without bound or loop on a malformed
// document, and a crash cannot be caught inside the process that suffers it.
// So every document is read by its own quorvel-pdf-reader process (see
// reader_main.cpp), with a CPU-time limit, an address-space limit, a
// wall-clock deadline and a bound on its output; cancelling the call kills
// the process at once. Whatever happens to the reader, the server lives on.
// With a ReaderService the process has the PDF library loaded already
// (forked from a fork server on POSIX systems, started in advance on
// Windows), which saves most of the cost of a start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"
#include "pdf/reader_protocol.h"

namespace quorvel::pdf {

class ReaderService;

// File name of the reader executable; it is installed beside the server.
inline constexpr std::string_view kReaderName = "quorvel-pdf-reader";

// The largest document handed to a reader (the page reader accepts bodies of
// at most 10485760 bytes).
inline constexpr size_t kMaxDocumentBytes = 64 << 20;
// Bound on what a reader writes, records included. The page reader keeps at
// most 512000 characters of a document, so 8 MiB leaves room for repeated
// blocks and scripts of up to four bytes per character.
inline constexpr size_t kDefaultMaxOutputBytes = 8 << 20;
inline constexpr size_t kMinMaxOutputBytes = 64 << 10;

// Limits of one reader process. The defaults leave ample room for real
// documents: the largest corpus document (14 pages) takes 0.1 CPU seconds
// and 22 MiB of address space; poppler needs about 10 ms of CPU per dense
// page, so 10 seconds cover some 1000 pages of a 10 MiB document.
struct ReaderOptions {
  // The reader executable; empty: kReaderName in the directory of the
  // running executable. Unused when `service` is set.
  std::string reader_path;
  // Takes the readers from the service (its reader_path is the executable):
  // forked by its fork server, or on Windows started in advance; null: a
  // new reader process is started for every document. When the service
  // cannot be used, the document is read by a process of its own instead.
  std::shared_ptr<ReaderService> service;
  // RLIMIT_CPU: SIGXCPU then, SIGKILL a second later. On Windows the job's
  // CPU time limit, which the reader also watches itself.
  int cpu_seconds = 10;
  // RLIMIT_AS; 0: none. Not applied in sanitizer builds, whose shadow
  // memory needs terabytes of address space. On Windows the job's limit of
  // committed memory, which the reader also watches itself.
  int64_t address_space_bytes = int64_t{512} << 20;
  // Deadline of the whole exchange; twice the CPU limit, for a busy machine.
  int64_t wall_milliseconds = 20000;
  size_t max_output_bytes = kDefaultMaxOutputBytes;
};

// Reads the text of every page of `document`.
//
// Errors: a document the reader cannot open gives the reader's message
// unchanged ("not a PDF file or damaged document", "document is encrypted
// and needs a password"). Everything else that goes wrong with the reader
// (a crash, a limit, a deadline, output that does not decode, a reader that
// cannot be started) gives "PDF parser failed: <what happened>"; when
// `cancel` fires, the reader is killed and the error has kind kCancelled.
base::Result<Extraction> ExtractText(const base::CancelToken& cancel,
                                     std::string_view document,
                                     const ReaderOptions& options = {});

// The default location of the reader: kReaderName (with ".exe" on
// Windows) beside the running executable; empty when that cannot be found
// out.
std::string DefaultReaderPath();

}  // namespace quorvel::pdf
