// The reader service on Windows, which has no fork: it keeps one reader
// started in advance (handover_windows.h), which has loaded the PDF library
// and waits for a document. A document takes that reader, and the service
// starts the next one at once, on a thread of its own, so that the document
// after it finds one waiting too. Documents that come while none waits
// (several at once) each start a reader of their own.
#include "pdf/reader_service.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "pdf/process_windows.h"
#include "pdf/reader.h"
#include "pdf/reader_errors.h"
#include "pdf/serve.h"

namespace quorvel::pdf {

struct ReaderService::State {
  explicit State(const std::string& path) : reader_path(path), keeper([this] { KeepOneWaiting(); }) {}
  // Ends the thread that starts readers, then the waiting reader.
  ~State() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    wake.notify_all();
    keeper.join();
  }

  void KeepOneWaiting();  // the body of keeper

  const std::string& reader_path;
  mutable std::mutex mu;
  std::condition_variable wake;          // a reader was taken, or stop was set
  std::optional<HelperProcess> waiting;  // guarded by mu
  std::optional<ReaderLimits> wanted;    // guarded by mu; set: keep a reader waiting, with these
  bool stop = false;                     // guarded by mu
  std::thread keeper;  // starts readers in advance; last, so it starts after the rest
};

void ReaderService::State::KeepOneWaiting() {
  std::unique_lock<std::mutex> lock(mu);
  while (true) {
    wake.wait(lock, [this] { return stop || (wanted && !waiting); });
    if (stop) return;
    ReaderLimits limits = *wanted;
    lock.unlock();
    base::Result<HelperProcess> next = StartHelper(reader_path, kServeFlag, limits);
    lock.lock();
    if (next.ok()) {
      waiting = std::move(*next);
    } else {
      // Tried again by the next document, which reports the error.
      wanted.reset();
    }
  }
}

ReaderService::ReaderService(std::string reader_path)
    : reader_path_(reader_path.empty() ? DefaultReaderPath() : std::move(reader_path)),
      state_(std::make_unique<State>(reader_path_)) {}

ReaderService::~ReaderService() = default;

uint64_t ReaderService::ready_pid() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->waiting ? state_->waiting->pid() : 0;
}

base::Result<std::unique_ptr<ReaderProcess>> ReaderService::Take(const ReaderLimits& limits) {
  if (reader_path_.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  std::optional<HelperProcess> taken;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->wanted = limits;
    taken = std::move(state_->waiting);
    state_->waiting.reset();
  }
  state_->wake.notify_all();
  // A reader that has died while waiting is replaced for this document.
  if (taken && taken->Running() && taken->Limit(limits).ok() && taken->HandOver(limits)) {
    return ReaderOver(std::move(*taken));
  }
  taken.reset();
  base::Result<HelperProcess> started = StartHelper(reader_path_, kServeFlag, limits);
  if (!started.ok()) return started.status();
  // As for a reader of the document's own: one that has ended before it
  // took the hand-over shows it in the exchange.
  started->HandOver(limits);
  return ReaderOver(std::move(*started));
}

}  // namespace quorvel::pdf
