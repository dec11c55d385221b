// The server's end of the reader's fork server (see fork_server.h), on POSIX
// systems; included through pdf/reader_service.h.
//
// A ReaderService is created once at start-up and shared by every call;
// ExtractText uses it when ReaderOptions::service is set. It starts the fork
// server on the first document, starts a new one when the old one has died,
// and stops it when destroyed. Each document still gets a process of its
// own, with the same limits as a one-shot reader; the fork server only
// saves the loading of the PDF library.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/status.h"
#include "pdf/fork_server.h"
#include "pdf/process.h"

namespace quorvel::pdf {

// A child of the fork server reading one document. Destroying it kills the
// child (harmless when it has ended); the fork server reaps it.
class ForkedChild {
 public:
  ForkedChild(Fd pidfd, Fd reply) : pidfd_(std::move(pidfd)), reply_(std::move(reply)) {}
  ForkedChild(ForkedChild&&) = default;
  ForkedChild& operator=(ForkedChild&&) = default;
  ~ForkedChild();

  // Sends SIGKILL. Safe from any thread while the object lives; never hits
  // another process, even after the child has been reaped.
  void Kill() const;
  // Waits for the child to end, at most `timeout_ms`, then kills it and
  // waits briefly for the report. Returns the wait status; nullopt when the
  // fork server did not report it (the fork server has died).
  std::optional<int> Wait(int timeout_ms);

 private:
  Fd pidfd_;
  Fd reply_;   // where the fork server reports the child's end
  bool ended_ = false;
};

class ReaderService {
 public:
  // `reader_path`: the reader executable; empty: DefaultReaderPath().
  explicit ReaderService(std::string reader_path = {});
  ReaderService(const ReaderService&) = delete;
  ReaderService& operator=(const ReaderService&) = delete;
  // Stops the fork server; its children die with it.
  ~ReaderService();

  const std::string& reader_path() const { return reader_path_; }

  // Starts a child that reads the document from `document_fd` and writes
  // its records there, under `limits`. Starts the fork server first when
  // none runs or the last one has died. Errors mean that the fork server
  // could not be used; the document has not been read. Thread-safe.
  base::Result<ForkedChild> Start(int document_fd, const ChildLimits& limits);

  // The fork server's process id; 0 when none has been started. For tests.
  pid_t fork_server_pid() const;

  // Counts a document that was read by a process of its own because the
  // fork server failed it (ExtractText does). For monitoring and tests.
  void CountFallback() { fallbacks_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t fallbacks() const { return fallbacks_.load(std::memory_order_relaxed); }

 private:
  struct Server;
  base::Status Launch();  // requires mu_
  void Stop();            // requires mu_

  const std::string reader_path_;
  mutable std::mutex mu_;
  std::unique_ptr<Server> server_;  // guarded by mu_; null: none running
  uint64_t generation_ = 0;         // guarded by mu_; counts fork servers started
  std::atomic<uint64_t> fallbacks_{0};
};

}  // namespace quorvel::pdf
