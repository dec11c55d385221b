/*
 * Counts the bytes held under one mutex and makes callers queue, first come first served, until
 * theirs fit. Stage and Grow each queue a Waiter from their own stack, run GrantWaiting, and sleep
 * in Await if it was not granted. Give runs GrantWaiting again whenever bytes come back. Whichever
 * thread runs it books the bytes for the waiter, so a woken thread finds them already counted.
 */
#include "memory/budget.h"

#include <algorithm>
#include <utility>

namespace quorvel::memory {

std::string MiBText(uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// The source is left with no budget and no bytes, so its destructor gives nothing back.
Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      staged_(other.staged_) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // What this one held goes back first; overwritten, it would stay counted in held_.
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    staged_ = other.staged_;
  }
  return *this;
}

Reservation::~Reservation() { Release(); }

void Reservation::Release() {
  if (budget_ != nullptr && bytes_ > 0) budget_->Give(bytes_, staged_);
  bytes_ = 0;
}

base::Status Reservation::Grow(uint64_t total, Clock::time_point deadline, const base::CancelToken& cancel) {
  if (budget_ == nullptr || total <= bytes_) return {};
  return budget_->Grow(*this, total, deadline, cancel);
}

void Reservation::Shrink(uint64_t total) {
  if (budget_ == nullptr || total >= bytes_) return;
  budget_->Give(bytes_ - total, staged_);
  bytes_ = total;
}

// Capping largest_grow keeps capacity_ - largest_grow_ from wrapping below zero.
Budget::Budget(uint64_t capacity, uint64_t largest_grow)
    : capacity_(capacity), largest_grow_(std::min(largest_grow, capacity)) {}

uint64_t Budget::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

uint64_t Budget::peak() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peak_;
}

size_t Budget::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stages_.size() + grows_.size();
}

base::Status Budget::Full(uint64_t bytes) const {
  return base::Status::Error(
      "server busy: no room for " + MiBText(bytes) + " of the " + MiBText(capacity_) + " memory limit in time",
      base::ErrorKind::kTimeout);
}

base::Result<Reservation> Budget::Stage(uint64_t bytes, Clock::time_point deadline, const base::CancelToken& cancel) {
  if (bytes > capacity_ - largest_grow_) return Full(bytes);
  std::unique_lock<std::mutex> lock(mu_);
  Waiter waiter{bytes};
  stages_.push_back(&waiter);
  GrantWaiting();
  base::Status error;
  if (!Await(waiter, stages_, deadline, cancel, lock, &error)) return error;
  return Reservation(this, bytes);
}

base::Status Budget::Grow(Reservation& r, uint64_t total, Clock::time_point deadline,
                          const base::CancelToken& cancel) {
  if (total > capacity_) return Full(total - r.bytes_);
  std::unique_lock<std::mutex> lock(mu_);
  // The reservation leaves the staging share as it starts to wait: what it
  // holds is no longer kept from the Grows by the share's bound.
  Waiter waiter{total - r.bytes_};
  // With two stagings of 20 MiB, one starting to grow takes staged_ from 40 to 20 while held_
  // stays 40.
  if (r.staged_) {
    staged_ -= r.bytes_;
    r.staged_ = false;
  }
  grows_.push_back(&waiter);
  GrantWaiting();
  base::Status error;
  // On failure r keeps its old bytes, still in held_, but stays out of the staging share.
  if (!Await(waiter, grows_, deadline, cancel, lock, &error)) return error;
  r.bytes_ = total;
  return {};
}

bool Budget::Await(Waiter& waiter, std::deque<Waiter*>& queue, Clock::time_point deadline,
                   const base::CancelToken& cancel, std::unique_lock<std::mutex>& lock, base::Status* error) {
  if (!waiter.granted) {
    // The callback takes the lock, so it is registered and unregistered
    // without holding it.
    lock.unlock();
    base::CancelRegistration wake = cancel.OnCancel([this] {
      // Taking mu_ keeps the notification from falling between the waiter's check and its sleep.
      std::lock_guard<std::mutex> l(mu_);
      changed_.notify_all();
    });
    lock.lock();
    changed_.wait_until(lock, deadline, [&] { return waiter.granted || cancel.cancelled(); });
    // A grant wins over a cancellation or a passed deadline: its bytes are already in held_ and
    // need an owner.
    if (!waiter.granted) {
      // The queue points into the caller's stack, so the entry must go before returning.
      queue.erase(std::find(queue.begin(), queue.end(), &waiter));
      *error = cancel.cancelled() ? base::ContextCanceled() : Full(waiter.bytes);
      GrantWaiting();  // those behind it may fit now
      lock.unlock();
      return false;
    }
    // `wake` goes with the lock released.
    lock.unlock();
  }
  return true;
}

void Budget::GrantWaiting() {
  bool granted = false;
  // Stops at the first Grow that doesn't fit; a smaller one behind it may not overtake.
  while (!grows_.empty() && held_ + grows_.front()->bytes <= capacity_) {
    Waiter* w = grows_.front();
    grows_.pop_front();
    held_ += w->bytes;
    w->granted = granted = true;
  }
  while (grows_.empty() && !stages_.empty()) {
    Waiter* w = stages_.front();
    // Both bounds matter: at capacity 100 and share 40, staged 20 and held 90, another 20 fits the
    // share but not the capacity.
    if (staged_ + w->bytes > capacity_ - largest_grow_ || held_ + w->bytes > capacity_) break;
    stages_.pop_front();
    held_ += w->bytes;
    staged_ += w->bytes;
    w->granted = granted = true;
  }
  peak_ = std::max(peak_, held_);
  if (granted) changed_.notify_all();
}

void Budget::Give(uint64_t bytes, bool staged) {
  std::lock_guard<std::mutex> lock(mu_);
  held_ -= bytes;
  if (staged) staged_ -= bytes;
  GrantWaiting();
}

}  // namespace quorvel::memory
