/*
 * Tries changed values of single member bytes on several workers, each with its own input buffer
 * and dictionary so that trials share only read-only data. A window must be made first; jobs
 * submitted for its positions then run on the queue, and their outcomes tell the search which
 * value, if any, decoded.
 */
#include "value_trials.h"

#include <algorithm>
#include <cstring>
#include <new>

Value_trial_pool::Value_trial_pool(const uint8_t* member, int member_size, int threads)
    : member(member),
      member_size(member_size),
      inputs(size_t(threads)),
      queue_(threads, 8 * threads, [this](Value_trials& job, int worker) { return run(job, worker); }) {}

std::shared_ptr<const Trial_window> Value_trial_pool::window(std::unique_ptr<Master> master, int high) {
  // The window's highest position reaches furthest, so one load serves every lower one. It is read
  // before the master is moved away.
  const int reach = master->reach(high);
  return std::make_shared<const Trial_window>(Trial_window{std::move(master), next_serial++, reach});
}

int Value_trial_pool::submit(const std::shared_ptr<const Trial_window>& window, int pos, int first,
                             bool stop_at_good) {
  const int count = std::min(tries_per_job, 255 - first);
  queue_.submit({window, pos, first, count, stop_at_good});
  // The next job's first try, or 0 once all 255 other values are handed out: from 250 at most 5
  // remain, and 250 + 5 gives 0.
  return first + count == 255 ? 0 : first + count;
}

std::shared_ptr<uint8_t[]> Value_trial_pool::lend_dictionary(Worker_input& input, uint32_t size) {
  if (!input.dictionary || input.dictionary_size != size) {
    input.dictionary.reset(new uint8_t[size]);
    input.dictionary_size = size;
  }
  // The copy's end gives the buffer back.
  return std::shared_ptr<uint8_t[]>(input.dictionary.release(),
                                    [&input](uint8_t* buffer) { input.dictionary.reset(buffer); });
}

Trial_outcomes Value_trial_pool::run(const Value_trials& job, int worker) {
  Worker_input& input = inputs[size_t(worker)];
  if (!input.bytes) {
    // calloc maps fresh zeroed pages for a large size without touching them.
    input.bytes.reset(static_cast<uint8_t*>(std::calloc(size_t(member_size), 1)));
    if (!input.bytes) throw std::bad_alloc();
  }
  const Trial_window& window = *job.window;
  if (input.serial != window.serial) {
    // Bytes below the master's stopping point are never loaded. Later jobs of the window reuse the
    // buffer because test_changed restores the byte it alters.
    const int from = window.master->input_pos();
    std::memcpy(input.bytes.get() + from, member + from, size_t(window.reach - from));
    input.serial = window.serial;
  }
  Trial_outcomes outcomes{job.pos, job.first, 0, {}};
  const uint8_t original = member[job.pos];
  for (int t = job.first; t < job.first + job.count && !queue_.stopping(); ++t) {
    int failure = 0;
    // The sum wraps at 256 and skips the original: from 0xFE, t = 0 tries 0xFF, t = 1 tries 0 and
    // t = 254 tries 0xFD.
    const bool good =
        window.master->test_changed(input.bytes.get(), job.pos, uint8_t(original + t + 1), &failure,
                                    lend_dictionary(input, window.master->dict_size()));
    outcomes.failures[size_t(outcomes.count++)] = good ? trial_good : failure;
    // Stopping here makes the good value the last one counted, so a caller can recompute it as
    // original + first + count.
    if (good && job.stop_at_good) break;
  }
  return outcomes;
}
