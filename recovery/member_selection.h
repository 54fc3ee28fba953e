// Member lists of dump, strip and remove: which blocks of a file (members
// and the gaps between them, numbered from 0 in file order) and whether the
// trailing data an operation acts on. Numbers count from the first block
// or, after "r", from the last; "^" complements the list it opens.
#pragma once

#include <optional>
#include <vector>

#include "file_blocks.h"
#include "member_index.h"
#include "numbers.h"

struct Member_selection {
  bool damaged = false;  // every gap, and every member failing the quiet test
  bool tdata = false;    // the trailing data
  bool forward_selects = true;
  bool reverse_selects = true;
  // 0-based block numbers, increasing and not overlapping; the reverse ones
  // count from the last block.
  std::vector<Byte_range> forward_ranges;
  std::vector<Byte_range> reverse_ranges;

  // The list rule for block `block` of `block_count`: the forward list
  // decides first, then the reverse one; a block in neither is selected
  // exactly when a list is complemented.
  bool selects(long block, long block_count) const;
  // Whether the summaries speak of members (not only of trailing data).
  bool names_members() const {
    return damaged || !forward_ranges.empty() || !reverse_ranges.empty();
  }
  // The index the operations read a file through: "damaged" makes it
  // tolerant, as ignore_errors does, and "tdata" accepts trailing data.
  Index_options index_options(bool ignore_errors, bool ignore_trailing, bool loose_trailing) const {
    if (damaged) ignore_errors = true;
    return {.ignore_trailing = ignore_trailing || tdata,
            .loose_trailing = loose_trailing,
            .ignore_bad_dict = ignore_errors,
            .ignore_gaps = ignore_errors};
  }
  // The whole choice for a block of the file open on `fd`: a gap is
  // selected when `damaged` or by the rule; a member by the rule, or else,
  // when `damaged`, when it fails the quiet test, which moves fd. Empty
  // when the seek before the test failed (reported).
  std::optional<bool> selects_block(const File_block& block, long block_count, int fd) const;
};

// What reading one list argument found wrong.
struct Selection_error {
  bool invalid_list = false;
  Number_error number = Number_error::none;

  bool any() const { return invalid_list || number != Number_error::none; }
};

// Adds what `arg` says to `selection`; at an error the selection is left
// part-way and must be dropped.
Selection_error read_member_selection(Member_selection& selection, const char* arg);

// read_member_selection, but an error is reported and ends the program
// with status 1.
void parse_member_selection(Member_selection& selection, const char* arg);
