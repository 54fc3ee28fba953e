// The trials of the searches for one wrong byte (repair, debug-repair,
// debug-delay) on several workers. The main thread hands out the trials in
// the search's own order, a run of values of one position per job, and takes
// their outcomes back in that order, so that what it prints and the result
// it keeps are those of the single-threaded search.
//
// The member stays read-only while workers run: each worker decodes its
// trials from its own copy of the stretch of the member a trial reads
// before the decoder has passed the changed byte, and the rest from the
// member itself. Those copies sit at the member's own indices in a buffer
// of the member's size that is never written elsewhere, so that only the
// pages of the stretches take memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "repair_search.h"
#include "work_queue.h"

// A window of positions and the master its trials start from.
struct Trial_window {
  std::unique_ptr<Master> master;
  int serial;  // distinct for each window of a search
  int reach;   // the end of the stretch the window's trials read first
};

// The values `first + 1` to `first + count` (tries, counted from 0, added to
// the byte's value) of the byte at `pos`.
struct Value_trials {
  std::shared_ptr<const Trial_window> window;
  int pos;
  int first;
  int count;
  bool stop_at_good;  // repair needs no trial after a success
};

inline constexpr int trial_good = -1;
// The tries of one job: 255 of them in 17 jobs.
inline constexpr int tries_per_job = 15;

struct Trial_outcomes {
  int pos = 0;
  int first = 0;
  int count = 0;  // the tries made
  // Per try, where decoding stopped, or trial_good.
  std::array<int, tries_per_job> failures{};
  bool good() const { return count > 0 && failures[size_t(count - 1)] == trial_good; }
};

class Value_trial_pool {
 public:
  Value_trial_pool(const uint8_t* member, int member_size, int threads);

  // The window of the positions up to `high` from `master`.
  std::shared_ptr<const Trial_window> window(std::unique_ptr<Master> master, int high);

  // Submits the next job of the position's tries, from `first` on (call only
  // while the queue has room); returns the first try of the position's next
  // job, 0 when its tries are all handed out.
  int submit(const std::shared_ptr<const Trial_window>& window, int pos, int first,
             bool stop_at_good);

  Work_queue<Value_trials, Trial_outcomes>& queue() { return queue_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  struct Worker_input {
    std::unique_ptr<uint8_t[], Free> bytes;
    int serial = -1;
    // A trial's dictionary, lent to each trial copy in turn: allocating one
    // per trial would map and unmap it, which stalls every processor the
    // workers run on.
    std::unique_ptr<uint8_t[]> dictionary;
    uint32_t dictionary_size = 0;
  };

  static std::shared_ptr<uint8_t[]> lend_dictionary(Worker_input& input, uint32_t size);

  Trial_outcomes run(const Value_trials& job, int worker);

  const uint8_t* const member;
  const int member_size;
  int next_serial = 0;
  std::vector<Worker_input> inputs;
  Work_queue<Value_trials, Trial_outcomes> queue_;  // last: its workers use the rest
};
