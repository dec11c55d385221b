// The memory that the requests of one process may take together, and the
// reservations they take of it before they allocate.
//
// A reservation comes in at most two steps. Stage takes a first amount,
// known before the work starts (a page read: room for its body while it
// arrives), waiting in turn for room in the staging share. Grow then takes,
// once, what the holder turned out to need (the text and tree of the page
// that came, by its size), waiting in turn for room in the whole capacity;
// a waiting Grow goes before every waiting Stage. The staging share is the
// capacity less `largest_grow`, so whenever no reservation has grown, the
// first Grow in line finds room: what waiting holders hold is only staged,
// and grown reservations, which wait for nothing more, give theirs back
// when their work ends. No wait is for ever, and each also ends at its
// deadline or when its caller's token fires.
//
// Thread-safe. The budget must outlive its reservations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "base/cancel.h"
#include "base/status.h"

namespace quorvel::memory {

using Clock = std::chrono::steady_clock;

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

class Budget;

// Bytes held of a Budget; given back when it goes. Move-only. A default
// reservation holds nothing and belongs to no budget.
class Reservation {
 public:
  Reservation() = default;
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  // Raises the reservation to `total` bytes; see Budget. Once per
  // reservation; a `total` no larger than the bytes held changes nothing.
  // Errors as Budget::Stage's.
  base::Status Grow(uint64_t total, Clock::time_point deadline, const base::CancelToken& cancel);
  // Gives back all but `total` bytes (nothing when it holds no more).
  void Shrink(uint64_t total);

  uint64_t bytes() const { return bytes_; }

 private:
  friend class Budget;
  Reservation(Budget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  void Release();

  Budget* budget_ = nullptr;
  uint64_t bytes_ = 0;
  bool staged_ = true;  // counted in the staging share until it grows
};

class Budget {
 public:
  // `capacity` bytes for all reservations together, of which a Stage may
  // use at most capacity - largest_grow (largest_grow below capacity).
  Budget(uint64_t capacity, uint64_t largest_grow);
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Waits until `bytes` fit in the staging share, after the stagings and
  // Grows waiting before it, and takes them. Errors: "server busy: no room
  // for N MiB of the M MiB memory limit in time" (ErrorKind kTimeout) when
  // `deadline` passes first, and at once when they could never fit;
  // base::ContextCanceled() when `cancel` fires first.
  base::Result<Reservation> Stage(uint64_t bytes, Clock::time_point deadline, const base::CancelToken& cancel);

  uint64_t capacity() const { return capacity_; }
  uint64_t largest_grow() const { return largest_grow_; }
  // Bytes held now, and the most held at once so far (for tests and
  // measurements).
  uint64_t held() const;
  uint64_t peak() const;
  // Stagings and Grows waiting now (for tests).
  size_t waiting() const;

 private:
  friend class Reservation;
  struct Waiter {
    uint64_t bytes;        // to take: the whole stage, or the growth
    bool granted = false;  // set under mu_ when taken for it
  };

  // Waits for `waiter`, queued in `queue`, to be granted; false (and out of
  // the queue) at the deadline or cancellation, with the error in `*error`.
  bool Await(Waiter& waiter, std::deque<Waiter*>& queue, Clock::time_point deadline,
             const base::CancelToken& cancel, std::unique_lock<std::mutex>& lock, base::Status* error);
  void GrantWaiting();  // requires mu_
  base::Status Full(uint64_t bytes) const;
  base::Status Grow(Reservation& r, uint64_t total, Clock::time_point deadline, const base::CancelToken& cancel);
  void Give(uint64_t bytes, bool staged);

  const uint64_t capacity_;
  const uint64_t largest_grow_;
  mutable std::mutex mu_;
  std::condition_variable changed_;  // with mu_: a waiter was granted, or the queues changed
  uint64_t held_ = 0;                // guarded by mu_
  uint64_t staged_ = 0;              // guarded by mu_: the part of held_ not yet grown
  uint64_t peak_ = 0;                // guarded by mu_
  std::deque<Waiter*> stages_;       // guarded by mu_: in order of arrival
  std::deque<Waiter*> grows_;        // guarded by mu_: in order of arrival
};

// A number of bytes as whole MiB, rounded up, for messages ("312 MiB").
std::string MiBText(uint64_t bytes);

}  // namespace quorvel::memory
