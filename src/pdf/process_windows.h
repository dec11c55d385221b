// Reader processes on Windows: each one is started suspended, put into a
// job object of its own that carries its limits, and only then let run. The
// job ends the process when the server lets go of it (or dies), keeps it
// from starting processes of its own, and is how it is killed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "pdf/handover_windows.h"
#include "pdf/reader_process.h"

namespace quorvel::pdf {

// A handle closed on scope exit.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h) {
    Close();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  void Close() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// The system's text for error `err` (GetLastError()) as the cause part of a
// message; a missing file reads "no such file or directory" as on POSIX
// systems.
std::string WindowsErrorCause(DWORD err);

// A reader process in a job of its own, with a pipe to its standard input
// and one from its standard output. Destroying it kills the process.
class HelperProcess {
 public:
  HelperProcess() = default;
  HelperProcess(HelperProcess&&) = default;
  HelperProcess& operator=(HelperProcess&&) = default;
  ~HelperProcess() { Kill(); }

  DWORD pid() const { return pid_; }
  // Our ends of the pipes. CloseInput gives the reader end-of-file.
  HANDLE input() const { return input_.get(); }
  HANDLE output() const { return output_.get(); }
  void CloseInput() { input_.Close(); }

  // Sets the job's limits for the document about to be handed over: the
  // CPU limit counts from now. Errors: the job refused them.
  base::Status Limit(const ReaderLimits& limits) const;
  // Writes the hand-over message of `limits`. False when the reader does
  // not take it (it has ended).
  bool HandOver(const ReaderLimits& limits) const;
  // True while the process runs.
  bool Running() const;
  // Ends the process (its job) at once; harmless when it has ended. Safe
  // from any thread while the object lives.
  void Kill() const;
  // Waits for the process to end, at most `timeout_ms`, then kills it and
  // waits for that. Returns the exit status; nullopt when the process
  // would not end.
  std::optional<DWORD> Wait(DWORD timeout_ms) const;

 private:
  friend base::Result<HelperProcess> StartHelper(const std::string&, const std::string&,
                                                 const ReaderLimits&);
  Handle job_;
  Handle process_;
  Handle input_;
  Handle output_;
  DWORD pid_ = 0;
};

// Starts the reader at `path` (".exe" added when the file name has no
// extension) with the single argument `arg`, under `limits` from its first
// instruction. Its standard input and output are pipes to us, its standard
// error goes to NUL, and it inherits no other handle. Errors: "PDF parser
// failed: start quorvel-pdf-reader: <cause>" and the like.
base::Result<HelperProcess> StartHelper(const std::string& path, const std::string& arg,
                                        const ReaderLimits& limits);

// The reader of one document over `helper`'s pipes, once it has been handed
// the document's limits (reader_process_windows.cpp).
std::unique_ptr<ReaderProcess> ReaderOver(HelperProcess helper);

}  // namespace quorvel::pdf
