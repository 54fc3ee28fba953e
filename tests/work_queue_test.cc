#include "work_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Later jobs finish first: the results must still come back in job order.
int slow_square(int& job, int) {
  std::this_thread::sleep_for(std::chrono::microseconds((64 - job % 64) * 20));
  return job * job;
}

TEST(WorkQueue, ResultsInJobOrderWithBoundedInFlight) {
  for (const int threads : {1, 2, 7}) {
    Work_queue<int, int> queue(threads, 5, slow_square);
    std::vector<int> results;
    int next = 0;
    while (next < 300 || !queue.empty()) {
      while (next < 300 && queue.has_room()) queue.submit(next++);
      EXPECT_LE(next - int(results.size()), 5);
      results.push_back(queue.take());
    }
    ASSERT_EQ(results.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(results[i], i * i) << "threads " << threads;
  }
}

TEST(WorkQueue, ErrorReachesTheMainThreadAtItsJob) {
  Work_queue<int, int> queue(3, 8, [](int& job, int) {
    if (job == 4) throw std::runtime_error("job 4");
    return job;
  });
  for (int i = 0; i < 8; ++i) queue.submit(i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.take(), i);
  EXPECT_THROW(queue.take(), std::runtime_error);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(queue.take(), i);
}

TEST(WorkQueue, WorkerNumbersAreInRange) {
  std::atomic<int> bad = 0;
  Work_queue<int, int> queue(4, 16, [&](int& job, int worker) {
    if (worker < 0 || worker >= 4) ++bad;
    return job;
  });
  for (int i = 0; i < 16; ++i) queue.submit(i);
  while (!queue.empty()) queue.take();
  EXPECT_EQ(bad, 0);
}

// The one worker is held in job 0 until the rest are queued; it then starts
// the oldest job waiting unless a later one costs more than twice as much,
// and the results still come back in job order.
TEST(WorkQueue, StartsAJobCostingMoreThanTwiceTheOldestFirst) {
  std::promise<void> running, gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::vector<int> started;  // written by the one worker only
  Work_queue<int, int> queue(1, 8, [&](int& job, int) {
    if (job == 0) {
      running.set_value();
      opened.wait();
    }
    started.push_back(job);
    return job * 10;
  });
  queue.submit(0, 1);
  running.get_future().wait();
  const uint64_t costs[] = {3, 9, 0, 9, 6, 4};
  for (int i = 1; i <= 6; ++i) queue.submit(i, costs[i - 1]);
  gate.set_value();
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(queue.take(), i * 10);
  EXPECT_EQ(started, (std::vector<int>{0, 2, 4, 1, 5, 6, 3}));
}

// Leaving with jobs queued runs none of them, and a running job can see
// that the queue is going away.
TEST(WorkQueue, DestroyedWithJobsPendingDropsThem) {
  std::atomic<int> ran = 0;
  {
    Work_queue<int, int>* self = nullptr;
    Work_queue<int, int> queue(1, 100, [&](int& job, int) {
      ++ran;
      if (job == 1)
        while (!self->stopping()) std::this_thread::yield();
      return job;
    });
    self = &queue;
    for (int i = 0; i < 100; ++i) queue.submit(i);
    EXPECT_EQ(queue.take(), 0);
  }
  EXPECT_LE(ran, 2);
}


// In a child of a user of its own, with room for the process and `threads`
// more: a queue of four asked for gets what the system allows. Exit codes:
// 0 the queue ran with `threads` workers (or, for 0, threw Error), 1
// otherwise. Resource limits on processes bind only a user without
// privileges, so this needs root to take on that user.
int run_with_thread_room(int threads) {
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t lone_user = 61901;  // no other test runs as it
    const rlimit limit{rlim_t(1 + threads), rlim_t(1 + threads)};
    if (setgid(lone_user) != 0 || setuid(lone_user) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0)
      _exit(2);
    try {
      Work_queue<int, int> queue(4, 8, [](int& job, int) { return job + 1; });
      for (int i = 0; i < 8; ++i) queue.submit(i);
      for (int i = 0; i < 8; ++i)
        if (queue.take() != i + 1) _exit(1);
      _exit(queue.threads() == threads ? 0 : 1);
    } catch (const Error&) {
      _exit(threads == 0 ? 0 : 1);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkQueue, FewerWorkersWhenTheSystemAllowsFewer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer starts threads of its own, which the limit counts";
#endif
  EXPECT_EQ(run_with_thread_room(1), 0);
  EXPECT_EQ(run_with_thread_room(0), 0);
}

}  // namespace
