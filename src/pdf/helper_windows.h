// The reader's side of a reader process on Windows, which has no fork: the
// server starts readers in advance with kServeFlag; each one loads the PDF
// library and waits for one document. The server hands it over on the
// reader's standard input as a fixed-size hand-over message (the limits of
// this document) followed by the document up to end-of-file, and reads the
// records from its standard output.
//
// The job object the server puts the reader in carries the same limits,
// but a reader does not count on it (some Windows layers enforce no job
// limits): it watches its own CPU time and memory and ends itself with the
// exit status below when one is exceeded.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::pdf {

// Command-line switch that makes a reader wait for a hand-over message
// instead of reading a bare document.
inline constexpr const char* kServeFlag = "--serve";

// Limits of the reader of one document.
struct HelperLimits {
  uint32_t cpu_seconds = 0;          // CPU time from the hand-over; 0: none
  uint64_t address_space_bytes = 0;  // committed memory; 0: none
  uint64_t max_output_bytes = 0;     // the bound the reader's output keeps
};

// The hand-over message: magic u32, cpu_seconds u32, address_space_bytes
// u64, max_output_bytes u64, all big-endian.
inline constexpr size_t kHandOverBytes = 24;
std::string EncodeHandOver(const HelperLimits& limits);
// False when `bytes` is not a hand-over message.
bool DecodeHandOver(std::string_view bytes, HelperLimits& limits);

// Exit statuses of a reader that ends itself, chosen so that the server
// tells them from a reader's own status. A reader over its CPU time ends
// with the status the job gives such a process.
inline constexpr DWORD kCpuLimitExit = ERROR_NOT_ENOUGH_QUOTA;
inline constexpr DWORD kMemoryLimitExit = ERROR_COMMITMENT_LIMIT;
// abort() and std::terminate (STATUS_FATAL_APP_EXIT).
inline constexpr DWORD kAbortExit = 0x40000015;
// The status the server gives a reader it kills.
inline constexpr DWORD kKilledExit = ERROR_PROCESS_ABORTED;

// The one-document code of a reader: reads the document from standard
// input, writes its records to standard output and returns the exit status.
using ReadDocumentFn = int (*)(size_t max_output_bytes);

// Sets up a reader process before it does anything else: binary standard
// input and output, no error dialogs, and a crash (an unhandled exception)
// or abort() ends the process at once with the exception's code or
// kAbortExit, so that the server can tell what happened.
void PrepareReaderProcess();

// The reader started with kServeFlag: waits for the hand-over message on
// standard input, starts watching its limits, then runs `read_document`.
// Returns the exit status (2 when the input ends or is no hand-over: the
// server let go of this reader). The caller ends the process with it.
int ServeOneDocument(ReadDocumentFn read_document);

}  // namespace quorvel::pdf
