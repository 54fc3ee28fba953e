// The search for the one wrong byte of a member, shared by repair and the
// debugging operations. The member is held in memory and decoded with
// Member_tester: a master decodes it once up to a point shortly before a
// window of positions, and each trial value of a position is decoded on a
// trial copy of the master, from where the master stopped. A copy reads the
// master's dictionary, so a trial costs what it decodes. The searches
// change the member's bytes in place and put back every byte they fail on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "member_tester.h"

// The member of member_size bytes at member_pos, read into memory; null
// after a message when it is too large or cannot be read.
std::unique_ptr<uint8_t[]> read_member(int fd, int64_t member_pos, int64_t member_size);

// A tester stopped part-way through a member, and the trial decodes that
// start from it. The member's bytes below the stopping point must not
// change while the master lives.
class Master {
 public:
  Master(const uint8_t* member, int member_size, uint32_t dict_size)
      : tester(member, member_size, dict_size) {}

  // Whether the member, from the master's point on with its bytes as they
  // are now, decodes to a good end consuming all of it. On false,
  // *failure_pos (when given) receives where the trial stopped.
  bool test_copy(int* failure_pos) const;
  // The same test with the byte at `pos` (at or past input_pos()) changed to
  // `value` in `trial` instead of in the member: a buffer of the member's
  // size holding the member's bytes of [input_pos(), reach(pos)). The trial
  // reads those from `trial`, the rest from the member, and leaves `trial`
  // as it was. The trial's dictionary is `dictionary`, of dict_size() bytes.
  bool test_changed(uint8_t* trial, int pos, uint8_t value, int* failure_pos,
                    std::shared_ptr<uint8_t[]> dictionary) const;
  uint32_t dict_size() const { return tester.dict_size(); }
  int reach(int pos) const;
  int input_pos() const { return tester.input_pos(); }

 private:
  friend std::unique_ptr<Master> prepare_master(const uint8_t*, int, uint32_t, uint32_t);
  Member_tester tester;
};

// A master decoded up to the first packet boundary at or past pos_limit;
// null when the member ends or fails before it.
std::unique_ptr<Master> prepare_master(const uint8_t* member, int member_size, uint32_t pos_limit,
                                       uint32_t dict_size);

struct Search_range {
  int min_pos, max_pos;
};

// Tries every other value of each position of each range in turn, from its
// max_pos down to its min_pos. Returns the position whose new value makes
// the member decode (it keeps that value), 0 when none does, -1 when a
// master cannot be prepared. At verbosity 2 and above each position gets a
// progress line. threads above 1 tries them on that many workers, with the
// same result and lines; a range's master is prepared while the trials of
// the range before it run.
int repair_by_search(int64_t member_pos, int64_t member_size, uint8_t* member,
                     const std::vector<Search_range>& ranges, uint32_t dict_size, char terminator,
                     int threads);
inline int repair_by_search(int64_t member_pos, int64_t member_size, uint8_t* member, int min_pos,
                            int max_pos, uint32_t dict_size, char terminator, int threads) {
  return repair_by_search(member_pos, member_size, member, {{min_pos, max_pos}}, dict_size,
                          terminator, threads);
}

// Rewrites header byte 5 when a larger dictionary makes the member decode:
// returns 5 then, else 0.
int repair_dictionary_size(uint8_t* member, int member_size);

// Whether a search on workers may say and keep anything, asked after every
// outcome: without waiting (nullopt while not known yet) until the search
// has found its result or run out, then waiting.
using Search_gate = std::function<std::optional<bool>(bool wait)>;

// repair_dictionary_size, then repair_by_search over the ranges when it
// finds nothing; with threads above 1 the two run side by side, with the
// same result and lines, and both wait for `before` when given: a no ends
// them, returning 0 with nothing said.
int repair_member(int64_t member_pos, int64_t member_size, uint8_t* member,
                  const std::vector<Search_range>& ranges, uint32_t dict_size, char terminator,
                  int threads, const Search_gate& before = nullptr);
