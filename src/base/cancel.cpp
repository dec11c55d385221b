#include "base/cancel.h"

#include <vector>

namespace quorvel::base {

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.state_.reset();
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.state_.reset();
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { Reset(); }

void CancelRegistration::Reset() {
  if (!state_) return;
  // Cancel() runs callbacks under the mutex, so taking it here waits for a
  // running callback to finish.
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->callbacks.erase(id_);
  state_.reset();
}

CancelRegistration CancelToken::OnCancel(std::function<void()> callback) const {
  if (!state_) return {};
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->cancelled.load(std::memory_order_acquire)) {
    lock.unlock();
    callback();
    return {};
  }
  uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(callback));
  return CancelRegistration(state_, id);
}

void CancelSource::Cancel() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& [id, callback] : state_->callbacks) callback();
  state_->callbacks.clear();
}

}  // namespace quorvel::base
