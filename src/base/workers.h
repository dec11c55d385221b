// Threads kept for the next task, never more than a set number: a task
// starts at once on a thread left idle by an earlier one, or on a new thread
// while there are fewer than the maximum; past it, tasks wait their turn in
// order. So work that blocks for seconds never waits behind other work until
// the maximum is reached, a busy server does not start and end a thread for
// every request, and no load makes the process start threads without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::base {

// How long a thread waits for a next task before it ends.
inline constexpr std::chrono::seconds kWorkerIdleLimit{30};

class Workers {
 public:
  // At most `max_threads` (at least 1) threads at a time.
  explicit Workers(size_t max_threads, std::chrono::milliseconds idle_limit = kWorkerIdleLimit);
  // Waits for the tasks already handed over (running or not yet started) and
  // ends every thread.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `task` on an idle or a new thread, or, with max_threads busy,
  // queues it for the first one to come free. False, with the task not run,
  // when the system cannot start a thread and none is alive to take it.
  bool Run(std::function<void()> task);
  // Starts `task` only when a thread is idle or may be started now; false,
  // with the task not run, when it would have to wait.
  bool TryRun(std::function<void()> task);

  size_t max_threads() const { return max_threads_; }

  // Threads alive now, busy or idle, and those idle (for tests and
  // measurements).
  size_t Threads() const;
  size_t Idle() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_;
  }

 private:
  void Serve(std::list<std::thread>::iterator self);
  void JoinEnded();  // requires mu_ not held
  bool Start(std::function<void()> task, bool may_wait);

  const size_t max_threads_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;         // guarded by mu_: handed over, not yet taken
  size_t idle_ = 0;                                 // guarded by mu_: threads waiting for a task
  bool stopping_ = false;                           // guarded by mu_
  std::list<std::thread> threads_;                  // guarded by mu_: every thread not yet ended
  std::vector<std::thread> ended_;                  // guarded by mu_: ended, to be joined
};

}  // namespace quorvel::base
