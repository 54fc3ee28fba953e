#include "work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
