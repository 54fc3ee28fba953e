// Four strategies, each trying versions of the member's error areas in the
// output and testing the member after each. The position where decoding
// stops tells them which choices cannot help: everything before it decoded
// well, so only areas at or before it can be at fault.
//   clustering: joins the closest areas while there are more than 16;
//   block crossover: for a pair of copies, the first copy's version of the
//     areas up to a boundary and the second copy's after it;
//   combinations: every copy's version in every area, counted like digits
//     whose most significant is the first area, skipping past choices that
//     failed before the position where decoding stopped;
//   position crossover: for a single area, the first copy's bytes up to a
//     position and the second copy's after it.
// Only the first copy of each color is chosen as a source: copies identical
// over the member would give the same variation.
//
// With several threads the variations are tried on workers (merge_trials.h)
// and only the one that succeeds is written into the output; each strategy
// names the variations it may try next so that they are tried ahead.
#include "merge_variations.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <queue>
#include <set>

#include "file_io.h"
#include "merge_by_area.h"
#include "merge_trials.h"
#include "messages.h"
#include "recovery_helpers.h"
#include "trial_line.h"

namespace {

constexpr size_t max_unclustered_areas = 16;
constexpr long max_combinations = INT_MAX;

class Variation_search {
 public:
  Variation_search(const Byte_range& member, Member_differences& differences,
                   const std::vector<int>& fds, int outfd, char terminator)
      : member(member), areas(differences.areas), differences(differences), fds(fds),
        outfd(outfd), terminator(terminator), n(int(fds.size())) {}

  void cluster();
  bool block_crossover();
  bool combinations();
  bool position_crossover();
  [[noreturn]] void refuse_too_many() const;
  [[noreturn]] void fail() const;

  // Whether the combinations were not tried for being too many.
  bool too_many = false;
  // Set for a search on several threads once the areas are final.
  std::unique_ptr<Variation_trials> trials;

 private:
  // The place of the ordered pair (i, j) among all pairs, from 1.
  int pair_number(int i, int j) const { return i * (n - 1) + j + (j < i ? 1 : 0); }
  int pair_count() const { return n * (n - 1); }
  bool representative(int copy) const { return differences.is_representative(size_t(copy)); }
  bool same_color(int i, int j) const {
    return differences.colors[size_t(i)] == differences.colors[size_t(j)];
  }

  // A block crossover or position crossover trial: the pair of copies and
  // the block, or the file position.
  struct Crossover {
    int i, j;
    int64_t step;
  };
  // Moves to the next trial in order, or past the rest of the pair's trials
  // (skip_pair); false at the end. The steps of a pair run from first to
  // below end.
  bool next_crossover(Crossover& trial, bool skip_pair, int64_t first, int64_t end) const;
  std::vector<Variation> crossovers_ahead(Crossover trial, int64_t first, int64_t end,
                                          const std::function<Variation(const Crossover&)>& variation) const;
  Variation block_variation(const Crossover& trial) const;
  Variation position_variation(const Crossover& trial) const;
  // Gives area a its next choice, carrying into the areas before it;
  // returns the area whose choice changed, -1 when every choice is used.
  long carry(std::vector<int>& counters, size_t a) const;
  std::vector<Variation> combinations_ahead(const std::vector<int>& counters,
                                            size_t first_changed) const;

  void put(int copy, const Byte_range& area) const;
  void put_byte(int copy, int64_t pos) const;
  // Whether the variation, which the output holds unless trials are set,
  // tests good; the output then holds it.
  bool test(const Variation& variation, const std::vector<Variation>& ahead,
            int64_t& failure_pos) const;
  bool test_output(int64_t& failure_pos) const;
  template <typename... Args>
  void trying(const char* format, Args... args) const;

  const Byte_range member;
  std::vector<Byte_range>& areas;
  const Member_differences& differences;
  const std::vector<int>& fds;
  const int outfd;
  const char terminator;
  const int n;
};

// Copies the copy's version of the area into the output.
void Variation_search::put(int copy, const Byte_range& area) const {
  const int fd = fds[size_t(copy)];
  if (!seek_to(fd, area.pos) || !seek_to(outfd, area.pos) ||
      !copy_descriptor(fd, outfd, area.size))
    cleanup_and_exit(1);
}

// Writes the copy's next byte, read in sequence, at pos in the output.
void Variation_search::put_byte(int copy, int64_t pos) const {
  uint8_t byte;
  if (!read_indexed(fds[size_t(copy)], &byte, 1)) cleanup_and_exit(1);
  if (!seek_to(outfd, pos)) cleanup_and_exit(1);
  if (write_fully(outfd, &byte, 1) != 1) {
    report_error("Error writing output file", errno, false);
    cleanup_and_exit(1);
  }
}

bool Variation_search::test(const Variation& variation, const std::vector<Variation>& ahead,
                            int64_t& failure_pos) const {
  if (!trials) return test_output(failure_pos);
  const Variation_outcome outcome = trials->outcome(variation, ahead);
  failure_pos = outcome.failure_pos;
  if (outcome.good) trials->write(variation, outfd);
  return outcome.good;
}

// Whether the member in the output tests good; otherwise failure_pos is the
// file position where decoding stopped.
bool Variation_search::test_output(int64_t& failure_pos) const {
  if (!seek_to(outfd, member.pos)) cleanup_and_exit(1);
  int64_t consumed = 0;
  if (test_member_quietly(outfd, member.size, &consumed) == member_intact) return true;
  failure_pos = member.pos + consumed;
  return false;
}

template <typename... Args>
void Variation_search::trying(const char* format, Args... args) const {
  if (verbosity_level < 2) return;
  std::printf(format, args..., terminator);
  std::fflush(stdout);
  trial_line_pending = true;
}

void Variation_search::cluster() {
  const size_t old_count = areas.size();
  while (areas.size() > max_unclustered_areas) {
    int64_t min_gap = INT_MAX;
    bool all_equal = true;
    const int64_t first_gap = areas[1].pos - areas[0].end();
    for (size_t i = 1; i < areas.size(); ++i) {
      const int64_t gap = areas[i].pos - areas[i - 1].end();
      min_gap = std::min(min_gap, gap);
      all_equal = all_equal && gap == first_gap;
    }
    if (min_gap == INT_MAX || all_equal) break;
    for (size_t i = areas.size() - 1; i > 0; --i) {
      if (areas[i].pos - areas[i - 1].end() != min_gap) continue;
      areas[i - 1].size = areas[i].end() - areas[i - 1].pos;
      areas.erase(areas.begin() + long(i));
    }
  }
  if (verbosity_level >= 1 && areas.size() < old_count)
    std::printf("  %lu errors have been grouped in %lu clusters.\n", (unsigned long)old_count,
                (unsigned long)areas.size());
}

bool Variation_search::next_crossover(Crossover& trial, bool skip_pair, int64_t first,
                                      int64_t end) const {
  if (!skip_pair && trial.step + 1 < end) {
    ++trial.step;
    return true;
  }
  if (first >= end) return false;
  do {
    if (++trial.j < n) continue;
    trial.j = 0;
    do ++trial.i;
    while (trial.i < n && !representative(trial.i));
    if (trial.i >= n) return false;
  } while (same_color(trial.i, trial.j));
  trial.step = first;
  return true;
}

// The trials that follow if none of them ends its pair early.
std::vector<Variation> Variation_search::crossovers_ahead(
    Crossover trial, int64_t first, int64_t end,
    const std::function<Variation(const Crossover&)>& variation) const {
  std::vector<Variation> ahead;
  if (!trials) return ahead;
  while (int(ahead.size()) < trials->ahead_room() && next_crossover(trial, false, first, end))
    ahead.push_back(variation(trial));
  return ahead;
}

// The first copy's version of the areas before the block, the second's of
// the others.
Variation Variation_search::block_variation(const Crossover& trial) const {
  Variation variation{std::vector<int>(areas.size(), trial.j)};
  std::fill_n(variation.choices.begin(), trial.step, trial.i);
  return variation;
}

Variation Variation_search::position_variation(const Crossover& trial) const {
  return Variation{{trial.j}, trial.i, trial.step};
}

bool Variation_search::block_crossover() {
  const int64_t first = 1, end = int64_t(areas.size());
  const auto variation = [this](const Crossover& trial) { return block_variation(trial); };
  Crossover trial{0, -1, 0};
  for (bool more = next_crossover(trial, true, first, end); more;) {
    if (trial.step == first && !trials)
      for (const Byte_range& area : areas) put(trial.j, area);
    trying("  Trying variation %d of %d, block %d        %c", pair_number(trial.i, trial.j),
           pair_count(), int(trial.step));
    const Byte_range& area = areas[size_t(trial.step - 1)];
    if (!trials) put(trial.i, area);
    int64_t failure_pos;
    if (test(variation(trial), crossovers_ahead(trial, first, end, variation), failure_pos))
      return true;
    more = next_crossover(trial, failure_pos < area.end(), first, end);
  }
  return false;
}

bool Variation_search::combinations() {
  long total = 1;
  for (size_t a = 0; a < areas.size(); ++a) {
    if (total > max_combinations / n) {
      total = max_combinations;
      break;
    }
    total *= n;
  }
  if (total >= max_combinations) {
    too_many = true;
    return false;
  }
  std::vector<int> counters(areas.size(), 0);
  size_t first_to_write = 0;
  while (true) {
    long variation = 0;
    for (const int counter : counters) variation = variation * n + counter;
    trying("  Trying variation %ld of %ld %c", variation + 1, total);
    if (!trials)
      for (size_t a = first_to_write; a < areas.size(); ++a) put(counters[a], areas[a]);
    int64_t failure_pos;
    if (test(Variation{counters}, combinations_ahead(counters, first_to_write), failure_pos))
      return true;
    // Only the areas decoding reached may be at fault; the last of them
    // takes its next choice, carrying into the areas before it.
    size_t a = areas.size();
    while (a > 0 && areas[a - 1].pos > failure_pos) --a;
    if (a == 0) return false;
    const long changed = carry(counters, a - 1);
    if (changed < 0) return false;
    first_to_write = size_t(changed);
  }
}

long Variation_search::carry(std::vector<int>& counters, size_t a) const {
  while (true) {
    int& counter = counters[a];
    do ++counter;
    while (counter < n && !representative(counter));
    if (counter < n) return long(a);
    counter = 0;
    if (a == 0) return -1;
    --a;
  }
}

// The combinations the search may try next, likeliest first: a trial most
// often fails in the area it changed or soon after it, so the successors
// by failing area are ranked from that area on, and a chain of them by
// the sum of its ranks.
std::vector<Variation> Variation_search::combinations_ahead(const std::vector<int>& counters,
                                                            size_t first_changed) const {
  std::vector<Variation> ahead;
  if (!trials) return ahead;
  struct Candidate {
    size_t cost;
    std::vector<int> counters;
    size_t changed;
    bool operator>(const Candidate& other) const { return cost > other.cost; }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> frontier;
  frontier.push({0, counters, first_changed});
  std::set<std::vector<int>> seen{counters};
  const size_t room = size_t(trials->ahead_room());
  while (!frontier.empty() && ahead.size() < room) {
    const Candidate from = frontier.top();
    frontier.pop();
    if (from.cost > 0) ahead.push_back(Variation{from.counters});
    for (size_t k = 0; k < areas.size(); ++k) {
      std::vector<int> next = from.counters;
      const long carried = carry(next, (from.changed + k) % areas.size());
      if (carried >= 0 && seen.insert(next).second)
        frontier.push({from.cost + k + 1, std::move(next), size_t(carried)});
    }
  }
  return ahead;
}

bool Variation_search::position_crossover() {
  const Byte_range& area = areas.front();
  const int64_t first = area.pos, end = area.end() - 1;
  const auto variation = [this](const Crossover& trial) { return position_variation(trial); };
  Crossover trial{0, -1, 0};
  for (bool more = next_crossover(trial, true, first, end); more;) {
    if (trial.step == first && !trials) {
      if (!seek_to(fds[size_t(trial.i)], area.pos)) cleanup_and_exit(1);
      put(trial.j, area);
    }
    trying("  Trying variation %d of %d, position %lld        %c", pair_number(trial.i, trial.j),
           pair_count(), (long long)trial.step);
    if (!trials) put_byte(trial.i, trial.step);
    int64_t failure_pos;
    if (test(variation(trial), crossovers_ahead(trial, first, end, variation), failure_pos))
      return true;
    more = next_crossover(trial, trial.step >= failure_pos, first, end);
  }
  return false;
}

void Variation_search::refuse_too_many() const {
  report_error(n == 2 ? "Too many damaged blocks. Merging is not possible."
                      : "Too many damaged blocks. Try merging fewer files.",
               0, false);
  cleanup_and_exit(2);
}

void Variation_search::fail() const {
  if (verbosity_level >= 3)
    for (size_t a = 0; a < areas.size(); ++a)
      std::fprintf(stderr, "area %2d from position %6lld to %6lld\n", int(a + 1),
                   (long long)areas[a].pos, (long long)(areas[a].end() - 1));
  report_error("Some error areas overlap. Merging is not possible.", 0, false);
  cleanup_and_exit(2);
}

}  // namespace

void search_variations(const Byte_range& member, Member_differences& differences,
                       long member_count, const std::vector<int>& fds, int outfd,
                       char terminator, int threads) {
  Variation_search search(member, differences, fds, outfd, terminator);
  // Each strategy ends the progress line it may have left pending.
  const auto run = [&](bool (Variation_search::*strategy)()) {
    const bool found = (search.*strategy)();
    end_trial_line(terminator);
    return found;
  };
  // Areas the clustering joins may be intact in no copy, and too many
  // areas leave the combinations untried: there the areas as found are
  // chosen one by one, before the combinations over the joined ones.
  const std::vector<Byte_range> found_areas = differences.areas;
  const auto by_area = [&] {
    const bool found = merge_area_by_area(member, found_areas, differences, fds, outfd, terminator);
    end_trial_line(terminator);
    return found;
  };
  const auto start_trials = [&] {
    search.trials = Variation_trials::create(member, differences.areas, fds, outfd, threads);
  };
  bool found;
  if (differences.areas.size() == 1) {
    start_trials();
    found = (member_count > 1 && run(&Variation_search::combinations)) ||
            run(&Variation_search::position_crossover);
  } else {
    search.cluster();
    start_trials();
    const bool joined = differences.areas.size() < found_areas.size();
    found = run(&Variation_search::block_crossover) || (joined && by_area()) ||
            run(&Variation_search::combinations) || (search.too_many && !joined && by_area());
  }
  search.trials.reset();
  if (!found && search.too_many) search.refuse_too_many();
  if (!found) search.fail();
}
