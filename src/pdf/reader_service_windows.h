// The reader service on Windows, which has no fork: it keeps one reader
// started in advance (see helper_windows.h), which has loaded the PDF
// library and waits for a document. A document takes that reader, and the
// service starts the next one at once, on a thread of its own, so that the
// document after it finds one waiting too. Documents that come while none
// waits (several at once) each start a reader of their own. Included
// through pdf/reader_service.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/status.h"
#include "pdf/helper_windows.h"
#include "pdf/process_windows.h"

namespace quorvel::pdf {

class ReaderService {
 public:
  // `reader_path`: the reader executable; empty: DefaultReaderPath().
  explicit ReaderService(std::string reader_path = {});
  ReaderService(const ReaderService&) = delete;
  ReaderService& operator=(const ReaderService&) = delete;
  // Ends the waiting reader and the thread that starts them.
  ~ReaderService();

  const std::string& reader_path() const { return reader_path_; }

  // A reader for one document under `limits`: the one that waits when it
  // still runs, else one started now; either way the next one is started
  // in advance. Errors mean that no reader could be started. Thread-safe.
  base::Result<HelperProcess> Take(const HelperLimits& limits);

  // The process id of the reader waiting for the next document; 0 when
  // none waits. For tests.
  DWORD waiting_pid() const;

  // Counts a document that was read by a reader started for it alone
  // because the one taken from the service failed before the document was
  // handed over (ExtractText does). For monitoring and tests.
  void CountFallback() { fallbacks_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t fallbacks() const { return fallbacks_.load(std::memory_order_relaxed); }

 private:
  void KeepOneWaiting();  // the body of keeper_

  const std::string reader_path_;
  mutable std::mutex mu_;
  std::condition_variable wake_;           // a reader was taken, or stop_ was set
  std::optional<HelperProcess> waiting_;   // guarded by mu_
  std::optional<HelperLimits> wanted_;     // guarded by mu_; set: keep a reader waiting, with these
  bool stop_ = false;                      // guarded by mu_
  std::atomic<uint64_t> fallbacks_{0};
  std::thread keeper_;  // starts readers in advance; last, so it starts after the rest
};

}  // namespace quorvel::pdf
