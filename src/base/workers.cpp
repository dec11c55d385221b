#include "base/workers.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quorvel::base {

Workers::Workers(size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(std::max<size_t>(max_threads, 1)), idle_limit_(idle_limit) {}

Workers::~Workers() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Threads leave the list themselves as they end, so the list is only taken
  // once none is left to start a task; until then each is joined in turn.
  for (;;) {
    std::thread next;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (threads_.empty()) break;
      next = std::move(threads_.front());
      threads_.pop_front();
    }
    if (next.joinable()) next.join();
  }
  JoinEnded();
}

bool Workers::Run(std::function<void()> task) { return Start(std::move(task), true); }

bool Workers::TryRun(std::function<void()> task) { return Start(std::move(task), false); }

bool Workers::Start(std::function<void()> task, bool may_wait) {
  JoinEnded();
  std::unique_lock<std::mutex> lock(mu_);
  if (idle_ > tasks_.size()) {
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    return true;
  }
  if (threads_.size() >= max_threads_) {
    if (!may_wait) return false;
    tasks_.push_back(std::move(task));  // the first thread to come free takes it
    return true;
  }
  tasks_.push_back(std::move(task));
  auto self = threads_.emplace(threads_.end());
  try {
    *self = std::thread([this, self] { Serve(self); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    // A thread alive now takes it once free, unless the caller cannot wait.
    if (may_wait && !threads_.empty()) {
      wake_.notify_one();
      return true;
    }
    tasks_.pop_back();
    return false;
  }
  return true;
}

size_t Workers::Threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

void Workers::Serve(std::list<std::thread>::iterator self) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait_for(lock, idle_limit_, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (tasks_.empty()) {
      // Idle past the limit, or stopping with nothing left to do. Once
      // stopping, the destructor joins the threads from its list, and this
      // thread's entry may already be gone from it.
      if (!stopping_) {
        ended_.push_back(std::move(*self));
        threads_.erase(self);
      }
      return;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the thread counts as idle
    lock.lock();
  }
}

void Workers::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();
}

}  // namespace quorvel::base
