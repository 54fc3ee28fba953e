// The variations of a merge tried on several workers. The main thread asks
// for the outcome of the variation the search has reached and names the
// ones it may reach next; those are tried ahead on idle workers and their
// outcomes kept, and a try the search no longer needs stops early. What is
// printed and chosen stays the single-threaded search's: only the order in
// which outcomes become known changes.
//
// Workers never touch the output or the copies: each decodes, with
// Member_tester, its own image of the member, into which a variation's
// versions of the areas are copied from memory. A try starts from a tester
// stopped before the last area whose choices, and those before it, an
// earlier try made alike (the master's before the first area when none):
// the combinations that follow a failure change only the areas from there
// on, so a try decodes little more than the areas it changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "member_index.h"
#include "member_tester.h"
#include "prefix_cache.h"
#include "work_queue.h"

// A choice of copy per area; with split_from >= 0 the first area's bytes up
// to split_pos (a file position) come from copy split_from instead.
struct Variation {
  std::vector<int> choices;
  int split_from = -1;
  int64_t split_pos = 0;
  auto operator<=>(const Variation&) const = default;
};

struct Variation_outcome {
  bool good = false;
  int64_t failure_pos = 0;  // where decoding stopped, a file position
  bool stopped = false;     // given up as no longer needed
};

class Variation_trials {
 public:
  // Null when the member cannot be tried in memory (an area in its header,
  // a bad dictionary size, too large for a copy per worker) or fewer than
  // two workers would run: the caller then tries the variations itself.
  // Reads the member from the output and every copy's areas.
  static std::unique_ptr<Variation_trials> create(const Byte_range& member,
                                                  const std::vector<Byte_range>& areas,
                                                  const std::vector<int>& fds, int outfd,
                                                  int threads);
  ~Variation_trials();

  // The outcome of `wanted`, trying `ahead` (likeliest first) on the
  // workers left; tries of others are stopped.
  Variation_outcome outcome(const Variation& wanted, const std::vector<Variation>& ahead);
  // How many variations may be named ahead.
  int ahead_room() const { return threads; }
  // Writes the variation's areas into the output.
  void write(const Variation& variation, int outfd) const;

 private:
  struct Trial {
    Variation variation;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  struct Worker {
    std::vector<uint8_t> image;
  };

  Variation_trials(const Byte_range& member, const std::vector<Byte_range>& areas,
                   std::vector<uint8_t> image, std::vector<std::vector<std::vector<uint8_t>>> bytes,
                   int threads);
  void fill(uint8_t* image, const Variation& variation) const;
  Variation_outcome run(const Trial& trial, int worker);
  // Keeps a copy of `tester`, stopped at or past the limit before area k,
  // for the tries that make the variation's choices of the areas before k.
  void keep_stopped(const Member_tester& tester, const Variation& variation, size_t k);
  bool pending(const Variation& variation) const;
  void submit(const Variation& variation);
  void take_oldest();

  const Byte_range member;
  const std::vector<Byte_range> areas;
  const std::vector<uint8_t> base;  // the member as in the output
  // bytes[copy][area]: the copy's version of the area.
  const std::vector<std::vector<std::vector<uint8_t>>> bytes;
  const int threads;
  std::unique_ptr<Member_tester> master;  // stopped before the first area
  // The input position at which a try stops to be kept, before each area
  // from the second on (index 0 unused).
  std::vector<uint32_t> stop_limits;
  Prefix_cache<Member_tester> stopped_testers;
  std::vector<Worker> workers;
  std::deque<Trial> in_flight;  // oldest first
  std::map<Variation, Variation_outcome> known;
  Work_queue<Trial, Variation_outcome> queue;  // last: its workers use the rest
};
