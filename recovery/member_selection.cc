/*
 * Parses a colon-separated list argument into a Member_selection, then answers for each block
 * whether that selection picks it. Control runs from parse_member_selection through
 * read_member_selection and read_piece to read_number_list. Every piece adds to the same
 * selection, so a later piece is checked against the ranges that earlier ones stored.
 */
#include "member_selection.h"

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "recovery_helpers.h"

namespace {

constexpr int64_t max_member_number = (int64_t{1} << 31) - 1;
constexpr const char* damaged_keyword = "damaged";
constexpr const char* tdata_keyword = "tdata";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the piece [p, p + len) is a non-empty prefix of `keyword`.
bool abbreviates(const char* p, size_t len, const char* keyword) {
  // A zero length would match any keyword; read_piece rejects empty pieces before calling.
  return len <= std::strlen(keyword) && std::strncmp(p, keyword, len) == 0;
}

bool in_ranges(const std::vector<Byte_range>& ranges, long block) {
  for (const Byte_range& range : ranges) {
    if (range.pos > block) break;  // sorted: no later range holds it
    if (block < range.end()) return true;
  }
  return false;
}

constexpr Selection_error invalid_list{.invalid_list = true};

// Reads the items of one number list from p up to `end` into `ranges`.
Selection_error read_number_list(const char* p, const char* end, std::vector<Byte_range>& ranges) {
  while (true) {
    // Also catches a bare "^" or "r", where p already stands on the ':' or the final NUL.
    if (!is_digit(*p)) return invalid_list;
    const Number_reading first = read_number(p, 1, max_member_number, true);
    if (first.error != Number_error::none) return {.number = first.error};
    // Ranges increase and never overlap; they may touch.
    if (!ranges.empty() && first.value - 1 < ranges.back().end()) return invalid_list;
    Number_reading last = first;
    if (*first.tail == '-') {
      last = read_number(first.tail + 1, first.value, max_member_number, true);
      if (last.error != Number_error::none) return {.number = last.error};
    }
    // From 1-based inclusive to 0-based start and size: "3-5" becomes {2, 3}.
    ranges.push_back({first.value - 1, last.value - first.value + 1});
    if (last.tail == end) return {};
    if (*last.tail != ',' || !is_digit(last.tail[1])) return invalid_list;
    p = last.tail + 1;
  }
}

Selection_error read_piece(const char* p, const char* end, Member_selection& selection) {
  const size_t len = size_t(end - p);
  if (len == 0) return invalid_list;
  // The keywords differ in their first letter, so "d" or "t" alone is enough.
  if (is_letter(*p) && abbreviates(p, len, damaged_keyword)) {
    selection.damaged = true;
    return {};
  }
  if (is_letter(*p) && abbreviates(p, len, tdata_keyword)) {
    selection.tdata = true;
    return {};
  }
  // The order is fixed: "^r1" goes to the forward list and fails there, as 'r' is no digit.
  if (*p == 'r') {
    if (*++p == '^') {
      ++p;
      selection.reverse_selects = false;
    }
    return read_number_list(p, end, selection.reverse_ranges);
  }
  if (*p == '^') {
    ++p;
    // Complements the whole forward list, not just this piece: "1:^3" leaves out blocks 1 and 3.
    selection.forward_selects = false;
  }
  return read_number_list(p, end, selection.forward_ranges);
}

}  // namespace

bool Member_selection::selects(long block, long block_count) const {
  if (in_ranges(forward_ranges, block)) return forward_selects;
  // With 5 blocks, "r1" stores 0 and matches block 4.
  if (in_ranges(reverse_ranges, block_count - 1 - block)) return reverse_selects;
  return !forward_selects || !reverse_selects;
}

std::optional<bool> Member_selection::selects_block(const File_block& block, long block_count,
                                                    int fd) const {
  if (block.gap && damaged) return true;
  // Asked before the damage test, so a member already chosen by number is not decoded.
  if (selects(block.number, block_count)) return true;
  if (block.gap || !damaged) return false;
  if (!seek_to(fd, block.range.pos)) return std::nullopt;
  return test_member_quietly(fd, block.range.size, nullptr) != 0;
}

Selection_error read_member_selection(Member_selection& selection, const char* arg) {
  const char* p = arg;
  while (true) {
    const char* end = std::strchr(p, ':');
    if (end == nullptr) end = p + std::strlen(p);
    const Selection_error error = read_piece(p, end, selection);
    // A trailing ':' leads to one more, empty piece, which is an error.
    if (error.any() || *end == '\0') return error;
    p = end + 1;
  }
}

void parse_member_selection(Member_selection& selection, const char* arg) {
  const Selection_error error = read_member_selection(selection, arg);
  if (!error.any()) return;
  if (error.invalid_list)
    report_error("Invalid list of members.", 0, false);
  else
    report_error(number_error_text(error.number), 0, error.number != Number_error::out_of_limits);
  std::exit(1);
}
