// The error texts of a reader process, the same on every platform: what a
// caller sees when a reader crashes, runs into a limit or says nothing
// useful.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvel::pdf {

// "PDF parser failed: <what>", the error of everything that goes wrong
// with a reader process.
base::Status ReaderFailure(const std::string& what, base::ErrorKind kind = base::ErrorKind::kGeneric);

// Why a reader ended without a complete output, as the <what> of
// ReaderFailure.
std::string CpuLimitExceeded(int cpu_seconds);  // "CPU time limit of 10 seconds exceeded"
std::string KilledAtLimit();                     // "reader killed (resource limit reached)"
// `signal`: the signal's name with its "SIG" ("SIGSEGV"), or its number
// when it has no name.
std::string CrashedWithSignal(std::string_view signal);
// `code`: the exception's code in hexadecimal ("0xC0000135").
std::string CrashedWithException(std::string_view code);
std::string ExitedWithStatus(unsigned long status);
std::string MalformedOutput(std::string_view decode_error);

}  // namespace quorvel::pdf
