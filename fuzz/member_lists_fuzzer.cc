// Reads arbitrary member lists. First byte: how many blocks the file the
// selection is tried on has (its low 7 bits; with the top bit, 2^31 - 128
// more); the rest is split at zero bytes into the arguments of as many
// options, read in order into one selection.
//
// A list that reads without error holds increasing ranges that do not
// overlap, within 1 to 2^31 - 1 as numbers; a complemented list is not
// empty; the exiting parse reads it the same; the rule agrees with a plain
// search of every range; and the list written back in its plainest form
// reads as the same selection.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "member_selection.h"
#include "messages.h"
#include "program.h"

namespace {

constexpr int64_t max_number = (int64_t{1} << 31) - 1;

bool same_ranges(const std::vector<Byte_range>& a, const std::vector<Byte_range>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].pos != b[i].pos || a[i].size != b[i].size) return false;
  return true;
}

bool same_selection(const Member_selection& a, const Member_selection& b) {
  return a.damaged == b.damaged && a.tdata == b.tdata && a.forward_selects == b.forward_selects &&
         a.reverse_selects == b.reverse_selects &&
         same_ranges(a.forward_ranges, b.forward_ranges) &&
         same_ranges(a.reverse_ranges, b.reverse_ranges);
}

void check_ranges(const std::vector<Byte_range>& ranges, bool selects) {
  FUZZ_CHECK(selects || !ranges.empty());
  int64_t end = 0;
  for (const Byte_range& range : ranges) {
    FUZZ_CHECK(range.pos >= end && range.size >= 1 && range.end() <= max_number);
    end = range.end();
  }
}

bool in_some_range(const std::vector<Byte_range>& ranges, int64_t block) {
  for (const Byte_range& range : ranges)
    if (block >= range.pos && block < range.end()) return true;
  return false;
}

bool plain_rule(const Member_selection& s, int64_t block, int64_t count) {
  if (in_some_range(s.forward_ranges, block)) return s.forward_selects;
  if (in_some_range(s.reverse_ranges, count - 1 - block)) return s.reverse_selects;
  return !s.forward_selects || !s.reverse_selects;
}

std::string written_list(const std::vector<Byte_range>& ranges) {
  std::string text;
  for (const Byte_range& range : ranges) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.pos + 1);
    if (range.size > 1) text += '-' + std::to_string(range.end());
  }
  return text;
}

// The one argument that says what `s` holds.
std::string written_selection(const Member_selection& s) {
  std::vector<std::string> pieces;
  if (s.damaged) pieces.push_back("damaged");
  if (s.tdata) pieces.push_back("tdata");
  if (!s.forward_ranges.empty())
    pieces.push_back((s.forward_selects ? "" : "^") + written_list(s.forward_ranges));
  if (!s.reverse_ranges.empty())
    pieces.push_back((s.reverse_selects ? "r" : "r^") + written_list(s.reverse_ranges));
  std::string text;
  for (const std::string& piece : pieces) text += (text.empty() ? "" : ":") + piece;
  return text;
}

// Blocks near both ends of the file and around every range's edges.
void check_rule(const Member_selection& s, int64_t count) {
  std::vector<int64_t> blocks = {0, 1, count - 2, count - 1};
  for (const std::vector<Byte_range>* list : {&s.forward_ranges, &s.reverse_ranges})
    for (const Byte_range& range : *list)
      for (const int64_t edge : {range.pos, range.end()})
        for (const int64_t near : {edge - 1, edge})
          blocks.insert(blocks.end(), {near, count - 1 - near});
  for (const int64_t block : blocks)
    if (block >= 0 && block < count)
      FUZZ_CHECK(s.selects(long(block), long(count)) == plain_rule(s, block, count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint8_t setting = input.take_byte();
  const int64_t count = (setting & 0x80 ? max_number - 127 : 0) + (setting & 0x7f);
  select_program(recovery_program);
  verbosity_level = -1;

  Member_selection selection, parsed;
  for (std::string_view rest = input.rest();;) {
    const size_t end = rest.find('\0');
    const std::string argument(rest.substr(0, end));
    if (read_member_selection(selection, argument.c_str()).any()) return -1;
    parse_member_selection(parsed, argument.c_str());
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  FUZZ_CHECK(same_selection(selection, parsed));
  check_ranges(selection.forward_ranges, selection.forward_selects);
  check_ranges(selection.reverse_ranges, selection.reverse_selects);
  check_rule(selection, count);

  const std::string written = written_selection(selection);
  Member_selection reread;
  if (!written.empty()) {
    FUZZ_CHECK(!read_member_selection(reread, written.c_str()).any());
    FUZZ_CHECK(same_selection(selection, reread));
  }
  return 0;
}
