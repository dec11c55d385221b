// The service that keeps a reader process ready (ReaderOptions::service).
//
// Created once at start-up and shared by every call, it saves each document
// most of the cost of starting a reader: on POSIX systems a fork server,
// which has loaded the PDF library, forks a reader per document
// (reader_service_posix.cpp, fork_server_posix.h); on Windows, which has no
// fork, a reader is started in advance and waits for the next document
// (reader_service_windows.cpp). Every document is still read by a process
// of its own, with the same limits as without the service.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "pdf/reader_process.h"

namespace quorvel::pdf {

class ReaderService {
 public:
  // `reader_path`: the reader executable; empty: DefaultReaderPath().
  explicit ReaderService(std::string reader_path = {});
  ReaderService(const ReaderService&) = delete;
  ReaderService& operator=(const ReaderService&) = delete;
  // Ends the process kept ready; a reader it started dies with it.
  ~ReaderService();

  const std::string& reader_path() const { return reader_path_; }

  // A reader for one document under `limits`, from the process kept ready
  // (started first when there is none, or when the last one has died).
  // Errors mean that the service could not give one; the document has not
  // been read. Thread-safe.
  base::Result<std::unique_ptr<ReaderProcess>> Take(const ReaderLimits& limits);

  // The process id of the process kept ready: the fork server on POSIX, the
  // reader waiting for the next document on Windows; 0 when there is none.
  // For tests.
  uint64_t ready_pid() const;

  // Counts a document that was read by a reader of its own because the
  // service failed it (ExtractText does). For monitoring and tests.
  void CountFallback() { fallbacks_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t fallbacks() const { return fallbacks_.load(std::memory_order_relaxed); }

 private:
  struct State;  // the platform's

  const std::string reader_path_;
  std::atomic<uint64_t> fallbacks_{0};
  std::unique_ptr<State> state_;  // last: made after the rest, ended first
};

}  // namespace quorvel::pdf
