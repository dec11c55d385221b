/*
 * Keeps one reader process started ahead of demand and hands it to the next document. Take stores
 * the limits in wanted_ and empties waiting_, which wakes the keeper thread to start a successor.
 * Nothing is started before the first Take, and a failed advance start clears wanted_, so the
 * keeper then sleeps until another Take.
 */
#include "pdf/reader_service_windows.h"

#include <utility>

#include "pdf/reader.h"
#include "pdf/reader_errors.h"

namespace quorvel::pdf {

ReaderService::ReaderService(std::string reader_path)
    : reader_path_(reader_path.empty() ? DefaultReaderPath() : std::move(reader_path)),
      keeper_([this] { KeepOneWaiting(); }) {}

ReaderService::~ReaderService() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  keeper_.join();
  // waiting_ kills its reader.
}

DWORD ReaderService::waiting_pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_ ? waiting_->pid() : 0;
}

void ReaderService::KeepOneWaiting() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || (wanted_ && !waiting_); });
    if (stop_) return;
    HelperLimits limits = *wanted_;
    // Starting a process under mu_ would hold up Take and waiting_pid().
    lock.unlock();
    base::Result<HelperProcess> next = StartHelper(reader_path_, kServeFlag, limits);
    lock.lock();
    if (next.ok()) {
      waiting_ = std::move(*next);
    } else {
      // Tried again by the next document, which reports the error.
      wanted_.reset();
    }
  }
}

base::Result<HelperProcess> ReaderService::Take(const HelperLimits& limits) {
  if (reader_path_.empty()) return ReaderFailure("cannot locate " + std::string(kReaderName));
  std::optional<HelperProcess> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted_ = limits;
    taken = std::move(waiting_);
    // A moved-from optional still holds a value; without the reset the keeper would see a reader
    // waiting and start none.
    waiting_.reset();
  }
  wake_.notify_all();
  // A reader that has died while waiting is replaced for this document.
  if (taken && taken->Running() && taken->Limit(limits).ok()) return std::move(*taken);
  taken.reset();
  return StartHelper(reader_path_, kServeFlag, limits);
}

}  // namespace quorvel::pdf
