#include "repair_search.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "job_beside.h"
#include "member_decoder.h"
#include "member_format.h"
#include "messages.h"
#include "range_decoder.h"
#include "recovery_helpers.h"
#include "trial_line.h"
#include "value_trials.h"

namespace {

// A window of positions shares one master, which stops this many bytes
// below the window's lowest position.
constexpr int window_size = 100;
constexpr int master_margin = 16;
// How far below its first position a search goes on.
constexpr int search_depth = 50000;

// A trial reads at most this far past the first packet boundary at or past
// the byte it changed before it reads from the member only.
constexpr int trial_read_ahead = 2 * File_range_decoder::packet_input_limit;

// The input position from which a trial changing the byte at pos reads the
// member only: past the byte, and no lower than the first packet boundary,
// where the range coder has taken the stream's first 5 bytes.
uint32_t changed_until(int pos) {
  return uint32_t(std::max(pos + 1, int(Member_tester::first_boundary)));
}

constexpr uint32_t large_dict_size = 32u << 20;

// Decodes the whole member with a dictionary of `size` bytes; on decode_ok
// header byte 5 gets the smallest codable size at or above it.
int try_dictionary_size(uint8_t* member, int member_size, uint32_t size, uint32_t* max_rep0) {
  Member_tester tester(member, member_size, size);
  const int result = tester.test_decode();
  if (result == decode_ok) member[5] = encode_dict_size(size);
  if (max_rep0 != nullptr) *max_rep0 = tester.max_rep0();
  return result;
}

}  // namespace

std::unique_ptr<uint8_t[]> read_member(int fd, int64_t member_pos, int64_t member_size) {
  if (member_size <= 0 || member_size > 0x7FFFFFFF) {
    report_error("Member is larger than LONG_MAX.");
    return nullptr;
  }
  if (!seek_to(fd, member_pos)) return nullptr;
  std::unique_ptr<uint8_t[]> member(new uint8_t[size_t(member_size)]);
  if (!read_indexed(fd, member.get(), int(member_size))) return nullptr;
  return member;
}

bool Master::test_copy(int* failure_pos) const {
  // Decoding advances the copy only, so the master can serve the next trial.
  Member_tester trial(tester);
  const bool good = trial.test_decode() == decode_ok && trial.input_pos() >= trial.input_size();
  if (!good && failure_pos != nullptr) *failure_pos = trial.input_pos();
  return good;
}

bool Master::test_changed(uint8_t* trial, int pos, uint8_t value, int* failure_pos,
                          std::shared_ptr<uint8_t[]> dictionary) const {
  Member_tester copy(tester, std::move(dictionary));
  copy.read_from(trial);
  const uint8_t old = trial[pos];
  trial[pos] = value;
  int result = copy.test_decode(changed_until(pos));
  trial[pos] = old;
  if (result == -1) {
    copy.read_from(tester.input());
    result = copy.test_decode();
  }
  const bool good = result == decode_ok && copy.input_pos() >= copy.input_size();
  if (!good && failure_pos != nullptr) *failure_pos = copy.input_pos();
  return good;
}

int Master::reach(int pos) const {
  return std::min(int(changed_until(pos)) + trial_read_ahead, tester.input_size());
}

std::unique_ptr<Master> prepare_master(const uint8_t* member, int member_size, uint32_t pos_limit,
                                       uint32_t dict_size) {
  auto master = std::make_unique<Master>(member, member_size, dict_size);
  // Here -1 means stopped at pos_limit with the member still unfinished.
  if (master->tester.test_decode(pos_limit) != -1) return nullptr;
  return master;
}

namespace {

// The windows of a search, each range's from its highest position down.
class Search_windows {
 public:
  explicit Search_windows(const std::vector<Search_range>& ranges) : ranges(ranges) { start_range(); }
  // The next window's lowest and highest positions; false after the last.
  bool next(int& window_low, int& window_high) {
    while (current < ranges.size()) {
      if (!ended && high >= ranges[current].min_pos) {
        window_low = std::max(high - window_size, ranges[current].min_pos);
        window_high = high;
        high = window_low - 1;
        ended = high < stop_below;
        return true;
      }
      ++current;
      start_range();
    }
    return false;
  }
  static uint32_t master_limit(int window_low) { return uint32_t(std::max(0, window_low - master_margin)); }

 private:
  void start_range() {
    if (current >= ranges.size()) return;
    high = ranges[current].max_pos;
    stop_below = high - (search_depth - 1);
    ended = false;
  }

  const std::vector<Search_range>& ranges;
  size_t current = 0;
  int high = 0, stop_below = 0;
  bool ended = false;
};

void print_trying_position(int64_t pos, char terminator) {
  if (verbosity_level < 2) return;
  std::printf("  Trying position %llu %c", (unsigned long long)pos, terminator);
  std::fflush(stdout);
  trial_line_pending = true;
}

int search_in_turn(int64_t member_pos, int64_t member_size, uint8_t* member,
                   const std::vector<Search_range>& ranges, uint32_t dict_size, char terminator) {
  Search_windows windows(ranges);
  int low, high;
  while (windows.next(low, high)) {
    const auto master =
        prepare_master(member, int(member_size), Search_windows::master_limit(low), dict_size);
    if (!master) return -1;
    for (int pos = high; pos >= low; --pos) {
      print_trying_position(member_pos + pos, terminator);
      for (int tries = 0; tries < 255; ++tries) {
        ++member[pos];
        if (master->test_copy(nullptr)) return pos;
      }
      ++member[pos];  // the 256th step brings back the byte as it was
    }
  }
  return 0;
}

// The same search on a pool. The member stays unchanged while the workers
// run: the byte found is written once they are gone. While the gate, when
// given, is not known, the progress lines wait and the search goes on; a
// no ends it there, returning 0, with nothing said.
int search_on_workers(int64_t member_pos, int64_t member_size, uint8_t* member,
                      const std::vector<Search_range>& ranges, uint32_t dict_size, char terminator,
                      int threads, const Search_gate& gate = nullptr) {
  int found = 0;
  uint8_t found_value = 0;
  {
    Value_trial_pool pool(member, int(member_size), threads);
    auto& queue = pool.queue();
    Search_windows windows(ranges);
    std::shared_ptr<const Trial_window> window;
    int low = 0, pos = -1, first = 0;
    bool more = true, master_failed = false, open = gate == nullptr;
    std::vector<int> held_lines;
    // True once the gate has said no.
    const auto closed = [&](bool wait) {
      if (open) return false;
      const std::optional<bool> answer = gate(wait);
      if (!answer) return false;
      if (!*answer) return true;
      open = true;
      for (const int held : held_lines) print_trying_position(member_pos + held, terminator);
      return false;
    };
    // Hands out the next job in the search's order; false when none is left.
    const auto submit_next = [&] {
      if (!window || pos < low) {
        int high;
        if (!windows.next(low, high)) return false;
        auto master =
            prepare_master(member, int(member_size), Search_windows::master_limit(low), dict_size);
        if (!master) {
          master_failed = true;
          return false;
        }
        window = pool.window(std::move(master), high);
        pos = high;
        first = 0;
      }
      first = pool.submit(window, pos, first, true);
      if (first == 0) --pos;
      return true;
    };
    while (true) {
      while (more && queue.has_room()) more = submit_next();
      // A master that cannot be prepared ends the search only once every
      // trial before its window has failed.
      if (queue.empty()) {
        found = closed(true) || !master_failed ? 0 : -1;
        break;
      }
      const Trial_outcomes outcomes = queue.take();
      if (closed(outcomes.good())) break;
      if (outcomes.first == 0) {
        if (open)
          print_trying_position(member_pos + outcomes.pos, terminator);
        else
          held_lines.push_back(outcomes.pos);
      }
      if (outcomes.good()) {
        found = outcomes.pos;
        found_value = uint8_t(member[found] + outcomes.first + outcomes.count);
        break;
      }
    }
  }
  if (found > 0) member[found] = found_value;
  return found;
}

}  // namespace

int repair_member(int64_t member_pos, int64_t member_size, uint8_t* member,
                  const std::vector<Search_range>& ranges, uint32_t dict_size, char terminator,
                  int threads, const Search_gate& before) {
  if (threads <= 1) {
    const int pos = repair_dictionary_size(member, int(member_size));
    return pos != 0 ? pos : search_in_turn(member_pos, member_size, member, ranges, dict_size,
                                           terminator);
  }
  // The dictionary's trial decodes a copy of the member beside the search,
  // which says and keeps nothing before that trial has failed.
  std::vector<uint8_t> copy(member, member + member_size);
  Job_beside<int> dictionary_trial(
      [&copy] { return repair_dictionary_size(copy.data(), int(copy.size())); });
  bool dictionary_repaired = false, passed_before = before == nullptr;
  const int pos = search_on_workers(member_pos, member_size, member, ranges, dict_size, terminator,
                                    threads, [&](bool wait) -> std::optional<bool> {
                                      if (!passed_before) {
                                        const std::optional<bool> answer = before(wait);
                                        if (!answer || !*answer) return answer;
                                        passed_before = true;
                                      }
                                      const std::optional<int> repaired_pos =
                                          dictionary_trial.result(wait);
                                      if (!repaired_pos) return std::nullopt;
                                      dictionary_repaired = *repaired_pos != 0;
                                      return !dictionary_repaired;
                                    });
  if (!dictionary_repaired) return pos;
  member[5] = copy[5];
  return 5;
}

int repair_by_search(int64_t member_pos, int64_t member_size, uint8_t* member,
                     const std::vector<Search_range>& ranges, uint32_t dict_size, char terminator,
                     int threads) {
  if (threads <= 1)
    return search_in_turn(member_pos, member_size, member, ranges, dict_size, terminator);
  return search_on_workers(member_pos, member_size, member, ranges, dict_size, terminator, threads);
}

int repair_dictionary_size(uint8_t* member, int member_size) {
  const uint32_t header_dict_size = decode_dict_size(member[5]);
  Member_trailer trailer;
  std::memcpy(trailer.bytes, member + member_size - trailer_size, trailer_size);
  const uint64_t data_size = trailer.data_size();
  bool large_trial = false;
  if (is_valid_dict_size(header_dict_size)) {
    // The dictionary already covers all the data, so a larger one cannot help.
    if (data_size <= header_dict_size) return 0;
    large_trial = header_dict_size >= large_dict_size;
  }
  // With 100 MiB of data and 1 MiB in the header, the first trial uses 32 MiB; the second takes
  // the data size, capped at max_dict_size.
  if (!large_trial) {
    const uint32_t size =
        data_size > large_dict_size ? large_dict_size : std::max(uint32_t(data_size), min_dict_size);
    uint32_t max_rep0 = 0;
    const int result = try_dictionary_size(member, member_size, size, &max_rep0);
    if (result == decode_ok) return 5;
    // A second trial is worth its memory only if this one failed on a distance beyond its
    // dictionary.
    const uint64_t needed = uint64_t(max_rep0) + 1;
    if (result != decode_data_error || needed <= size || needed > max_dict_size) return 0;
  }
  if (data_size <= large_dict_size) return 0;
  const uint32_t size = uint32_t(std::min<uint64_t>(data_size, max_dict_size));
  return try_dictionary_size(member, member_size, size, nullptr) == decode_ok ? 5 : 0;
}
