// Threads kept for the next task: a task starts at once, on a thread left
// idle by an earlier one when there is one, on a new thread otherwise, so
// work that blocks for seconds never waits behind other work, and a busy
// server does not start and end a thread for every request.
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
  explicit Workers(std::chrono::milliseconds idle_limit = kWorkerIdleLimit);
  // Waits for the tasks already handed over (running or not yet started) and
  // ends every thread.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `task` on a thread of its own. False, with the task not run, when
  // the system cannot start a thread and none is idle.
  bool Run(std::function<void()> task);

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
