// The hand-over of a document to a reader on Windows, which has no fork: the
// server starts readers with kServeFlag ahead of their documents; each one
// loads the PDF library and waits. The server hands it one document on its
// standard input as a fixed-size hand-over message (the limits of this
// document) followed by the document up to end-of-file, and reads the
// records from its standard output.
//
// The job object the server puts the reader in (process_windows.h) carries
// the same limits, but a reader does not count on it (some Windows layers
// enforce no job limits): it watches its own CPU time and memory and ends
// itself with the exit status below when one is exceeded.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "pdf/reader_process.h"

namespace quorvel::pdf {

// The hand-over message: magic u32, cpu_seconds u32, address_space_bytes
// u64, max_output_bytes u64, all big-endian.
inline constexpr size_t kHandOverBytes = 24;
std::string EncodeHandOver(const ReaderLimits& limits);
// False when `bytes` is not a hand-over message.
bool DecodeHandOver(std::string_view bytes, ReaderLimits& limits);

// Exit statuses of a reader that ends itself, chosen so that the server
// tells them from a reader's own status. A reader over its CPU time ends
// with the status the job gives such a process.
inline constexpr DWORD kCpuLimitExit = ERROR_NOT_ENOUGH_QUOTA;
inline constexpr DWORD kMemoryLimitExit = ERROR_COMMITMENT_LIMIT;
// abort() and std::terminate (STATUS_FATAL_APP_EXIT).
inline constexpr DWORD kAbortExit = 0x40000015;
// The status the server gives a reader it kills.
inline constexpr DWORD kKilledExit = ERROR_PROCESS_ABORTED;
// The status of a reader let go before its document (no hand-over came).
inline constexpr int kLetGoExit = 2;

}  // namespace quorvel::pdf
