// The member lists of dump, remove and strip: blocks by number from the
// first or the last, ranges of them, their complement, damaged members and
// the trailing data.
#pragma once

#include <vector>

#include "member_index.h"

struct Member_selection {
  bool damaged = false;
  bool tdata = false;
  bool forward_selects = true;
  bool reverse_selects = true;
  std::vector<Byte_range> forward_ranges;
  std::vector<Byte_range> reverse_ranges;
};

// Adds what `arg` says to `sel`; a bad list ends the run with status 1.
void parse_member_selection(Member_selection& sel, const char* arg);
