// Cancellation of one call: the owner cancels a CancelSource, the work holds
// CancelTokens and checks them or registers callbacks that wake blocked I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel::base {

class CancelToken;

namespace internal {
struct CancelState {
  std::atomic<bool> cancelled{false};
  std::mutex mu;  // guards callbacks and next_id
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 0;
};
}  // namespace internal

// Registration of a callback; unregisters on destruction. After the
// destructor returns the callback is not running and will never run.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::shared_ptr<internal::CancelState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  void Reset();
  std::shared_ptr<internal::CancelState> state_;
  uint64_t id_ = 0;
};

// A read-only view of a cancellation state. A default token never cancels.
class CancelToken {
 public:
  CancelToken() = default;
  bool cancelled() const { return state_ && state_->cancelled.load(std::memory_order_acquire); }
  // Runs `callback` once when the source is cancelled (at once, on this
  // thread, if it already is). Callbacks must be quick and must not block.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> callback) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<internal::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::CancelState> state_;
};

class CancelSource {
 public:
  CancelSource() : state_(std::make_shared<internal::CancelState>()) {}
  CancelToken token() const { return CancelToken(state_); }
  // Marks the state cancelled and runs every registered callback once.
  void Cancel();
  bool cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<internal::CancelState> state_;
};

}  // namespace quorvel::base
