// One job run on a worker of its own while the main thread goes on, its
// result looked at without waiting or waited for. What the job throws is
// rethrown on the main thread when the result is asked for.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include "work_queue.h"

template <class Result>
class Job_beside {
 public:
  explicit Job_beside(std::function<Result()> job)
      : queue(1, 1, [this, job = std::move(job)](int&, int) {
          Result result = job();
          done.store(true, std::memory_order_release);
          return result;
        }) {
    queue.submit(0);
  }

  // The job's result; nullopt while it runs, unless `wait`.
  std::optional<Result> result(bool wait) {
    if (!result_ && (wait || done.load(std::memory_order_acquire))) result_ = queue.take();
    return result_;
  }

 private:
  std::atomic<bool> done = false;
  std::optional<Result> result_;
  Work_queue<int, Result> queue;  // last: its worker uses the rest
};
