#include "pdf/reader_errors.h"

namespace quorvel::pdf {

base::Status ReaderFailure(const std::string& what, base::ErrorKind kind) {
  return base::Status::Error("PDF parser failed: " + what, kind);
}

std::string CpuLimitExceeded(int cpu_seconds) {
  return "CPU time limit of " + std::to_string(cpu_seconds) + " seconds exceeded";
}

std::string KilledAtLimit() { return "reader killed (resource limit reached)"; }

std::string CrashedWithSignal(std::string_view signal) {
  return "reader crashed with signal " + std::string(signal);
}

std::string CrashedWithException(std::string_view code) {
  return "reader crashed with exception " + std::string(code);
}

std::string ExitedWithStatus(unsigned long status) {
  return "reader exited with status " + std::to_string(status);
}

std::string MalformedOutput(std::string_view decode_error) {
  return "malformed reader output: " + std::string(decode_error);
}

}  // namespace quorvel::pdf
