/*
 * Measures how far past a changed byte the decoder gets before it fails, trying the 255 other
 * values of each position and keeping the largest distance. Masters decoded to just below a window
 * spare each trial the bytes before it. The search runs in turn or on a pool of workers; both feed
 * a Delay_record in order of position and value, and it prints new maxima and ends the search
 * early.
 */
#include "delay_search.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "messages.h"
#include "repair_search.h"
#include "trial_line.h"
#include "value_trials.h"

namespace {

using ull = unsigned long long;

// A window of positions shares one master, which stops this many bytes
// below the window.
constexpr int delay_window = 100;
// A master that had already read a byte could not notice a change to it.
constexpr int master_margin = 16;

// What the trials of the positions, taken in order, have found.
class Delay_record {
 public:
  Delay_record(const Index_entry& entry, char terminator) : entry(entry), terminator(terminator) {}

  void begin_position(int pos) {
    raised = false;
    if (verbosity_level < 2) return;
    std::printf("  Delays at position %llu %c", ull(entry.member.pos + pos), terminator);
    std::fflush(stdout);
    trial_line_pending = true;
  }
  void outcome(int pos, uint8_t value, int failure) {
    // Values that decode well have no delay, and a tie keeps the earlier value. At pos 50 a
    // failure at 180 is a delay of 130, which replaces a maximum of 120.
    if (failure == trial_good || failure - pos <= max_delay) return;
    max_delay = failure - pos;
    raised = true;
    raising_value = value;
  }
  // True when no later position can have a larger delay.
  bool end_position(int pos) {
    if (raised && verbosity_level >= 2) {
      std::printf("  New max delay %lu at position %llu (0x%02X)\n", (unsigned long)max_delay,
                  ull(entry.member.pos + pos), raising_value);
      std::fflush(stdout);
      trial_line_pending = false;
    }
    // A failure lies at the member's end at the latest. With size 1000 and a maximum of 300,
    // position 700 ends the search, as 701 can reach 299 at most.
    return pos + max_delay >= entry.member.size;
  }

 private:
  const Index_entry& entry;
  const char terminator;
  int64_t max_delay = 0;
  bool raised = false;
  uint8_t raising_value = 0;
};

// Null when it cannot be prepared, which the search reports once it gets
// to that window.
std::unique_ptr<Master> window_master(const Index_entry& entry, const uint8_t* member, int start) {
  // Clamped for windows near the start: a window at 7 gives 0, one at 107 gives 91.
  return prepare_master(member, int(entry.member.size), uint32_t(std::max(start - master_margin, 0)),
                        entry.dict_size);
}

bool master_failure() {
  report_error("Can't prepare master.");
  return false;
}

bool search_in_turn(const Index_entry& entry, uint8_t* member, int start, int end, char terminator) {
  Delay_record record(entry, terminator);
  for (int window = start; window < end; window += delay_window) {
    const auto master = window_master(entry, member, window);
    if (!master) return master_failure();
    for (int pos = window; pos < std::min(window + delay_window, end); ++pos) {
      record.begin_position(pos);
      for (int tries = 0; tries < 255; ++tries) {
        // The byte wraps, so 255 steps visit every other value: 0xFE goes to 0xFF, 0x00 and on to
        // 0xFD. The step after the loop makes 256 and restores 0xFE, also before an early return.
        ++member[pos];
        int failure = 0;
        if (master->test_copy(&failure)) failure = trial_good;
        record.outcome(pos, member[pos], failure);
      }
      ++member[pos];
      if (record.end_position(pos)) return true;
    }
  }
  return true;
}

bool search_on_workers(const Index_entry& entry, const uint8_t* member, int start, int end,
                       char terminator, int threads) {
  Delay_record record(entry, terminator);
  Value_trial_pool pool(member, int(entry.member.size), threads);
  auto& queue = pool.queue();
  std::shared_ptr<const Trial_window> window;
  int window_end = start, pos = start, first = 0;
  bool master_failed = false;
  // Hands out the next job in the search's order; false when none is left.
  const auto submit_next = [&] {
    if (pos == window_end) {
      if (pos >= end) return false;
      auto master = window_master(entry, member, pos);
      if (!master) {
        master_failed = true;
        return false;
      }
      window_end = std::min(pos + delay_window, end);
      // Shared ownership lets jobs still queued keep the previous window's master when this one
      // replaces it.
      window = pool.window(std::move(master), window_end - 1);
    }
    // submit returns the first value index of the next job, and 0 once the position's values are
    // all handed out.
    first = pool.submit(window, pos, first, false);
    if (first == 0) ++pos;
    return true;
  };
  bool more = true;
  while (true) {
    while (more && queue.has_room()) more = submit_next();
    // A missing master is reported only after the queued outcomes are taken, so earlier positions
    // print first, and an early end of the search leaves it unreported.
    if (queue.empty()) return master_failed ? master_failure() : true;
    const Trial_outcomes outcomes = queue.take();
    if (outcomes.first == 0) record.begin_position(outcomes.pos);
    // Recomputes the value tried, as the member itself is unchanged here: byte 0xF0 with first 64
    // and t 0 gives 240 + 65 = 305, which wraps to 0x31.
    for (int t = 0; t < outcomes.count; ++t)
      record.outcome(outcomes.pos, uint8_t(member[outcomes.pos] + outcomes.first + t + 1),
                     outcomes.failures[size_t(t)]);
    // A position may be split over several jobs; the one that reaches value 255 closes it.
    if (outcomes.first + outcomes.count == 255 && record.end_position(outcomes.pos))
      return true;
  }
}

}  // namespace

bool find_max_delay(const Index_entry& entry, uint8_t* member, int start, int end,
                    char terminator, int threads) {
  if (threads <= 1) return search_in_turn(entry, member, start, end, terminator);
  return search_on_workers(entry, member, start, end, terminator, threads);
}
