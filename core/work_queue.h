// A pool of workers for numbered jobs whose results come back in job order.
//
// The main thread submits jobs and takes their results; workers only run the
// work function on a job and keep what it returns (or throws) beside it. At
// most `max_in_flight` jobs are submitted and not yet taken, which bounds both
// the input read ahead and the output held. A job's result depends only on
// the job, so a caller's output never depends on the number of workers or on
// which of them ran what. A free worker starts the oldest job not started,
// unless a later one costs more than twice as much: then the costliest (the
// oldest among equals), so that a long job given late does not finish last
// of all. Jobs of about the same cost start in order, as their results are
// taken in order.
//
// Workers start with the clean-up signals blocked, so that the handler always
// runs on the main thread. Destroying the queue drops the jobs not started,
// waits for the running ones and joins every worker.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_io.h"
#include "signals_held.h"

// The processors online now; at least 1.
inline int processors_online() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

// -n as given: 0 asks for one worker per processor online.
inline constexpr int threads_not_given = -1;
inline constexpr int max_threads = 1024;

// The workers for an operation whose own default is `fallback`.
inline int worker_count(int requested, int fallback) {
  if (requested == threads_not_given) return fallback;
  return requested == 0 ? processors_online() : requested;
}

template <class Job, class Result>
class Work_queue {
 public:
  // `work` runs on a worker; its second argument is the worker's number,
  // 0 to threads - 1, for state a caller keeps per worker.
  using Work = std::function<Result(Job&, int worker)>;

  // Runs with fewer workers when the system cannot start them all: the
  // results are the same. Throws Error when it can start none.
  Work_queue(int threads, int max_in_flight, Work work)
      : max_in_flight_(std::max(max_in_flight, 1)), work_(std::move(work)) {
    const Signals_held held;  // inherited by every thread started here
    workers_.reserve(size_t(std::max(threads, 1)));
    try {
      for (int i = 0; i < std::max(threads, 1); ++i) workers_.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error& error) {
      if (workers_.empty()) {
        errno = error.code().value();
        throw Error{"Can't start a thread"};
      }
    }
  }
  ~Work_queue() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_flag_ = true;
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  Work_queue(const Work_queue&) = delete;
  Work_queue& operator=(const Work_queue&) = delete;

  int threads() const { return int(workers_.size()); }
  bool has_room() const { return submitted_ - taken_ < uint64_t(max_in_flight_); }
  bool empty() const { return submitted_ == taken_; }
  // For a long job that need not finish once the queue is going away.
  bool stopping() const { return stop_flag_.load(std::memory_order_relaxed); }

  // Call only while has_room(). Returns the job's number, counted from 0.
  // `cost` is what the caller expects the job to take, in any unit.
  uint64_t submit(Job job, uint64_t cost = 0) {
    {
      const std::lock_guard lock(mutex_);
      slots_.emplace_back(std::move(job), cost);
      ++submitted_;
      ++not_started_;
    }
    work_ready_.notify_one();
    return submitted_ - 1;
  }

  // Waits for the oldest job not yet taken and returns its result, or
  // rethrows what its work threw. Call only while !empty().
  Result take() {
    std::unique_lock lock(mutex_);
    result_ready_.wait(lock, [this] { return slots_.front().done; });
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++taken_;
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.result);
  }

 private:
  struct Slot {
    // Built in place: moving a temporary slot with an empty result made a
    // compiler warn of an uninitialised read.
    Slot(Job job, uint64_t cost) : job(std::move(job)), cost(cost) {}

    Job job;
    uint64_t cost = 0;
    std::optional<Result> result = {};
    std::exception_ptr error = nullptr;
    bool started = false, done = false;
  };

  // Call under the lock, with a job not started.
  Slot& next_to_start() {
    Slot *oldest = nullptr, *costliest = nullptr;
    for (Slot& slot : slots_) {
      if (slot.started) continue;
      if (oldest == nullptr) oldest = &slot;
      if (costliest == nullptr || slot.cost > costliest->cost) costliest = &slot;
    }
    return costliest->cost - oldest->cost > oldest->cost ? *costliest : *oldest;
  }

  void serve(int worker) {
    std::unique_lock lock(mutex_);
    while (true) {
      work_ready_.wait(lock, [this] { return stopping_ || not_started_ > 0; });
      if (stopping_) return;
      // A deque keeps references to its other elements across push_back
      // and pop_front, so the slot stays put while the lock is released.
      Slot& slot = next_to_start();
      slot.started = true;
      --not_started_;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(work_(slot.job, worker));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      slot.result = std::move(result);
      slot.error = error;
      slot.done = true;
      result_ready_.notify_all();
    }
  }

  const int max_in_flight_;
  const Work work_;
  // Written by the main thread only; workers read submitted_ under the lock.
  uint64_t submitted_ = 0, taken_ = 0;
  std::mutex mutex_;
  std::condition_variable work_ready_, result_ready_;
  std::deque<Slot> slots_;  // the jobs submitted and not taken, oldest first
  size_t not_started_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stop_flag_ = false;
  std::vector<std::thread> workers_;
};
