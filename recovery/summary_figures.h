// The figures of the summaries of dump, strip and remove: what the member
// list selected (dumped, stripped or removed), gathered per file and joined
// into the run's totals. Gaps count as members.
#pragma once

#include <cstdint>

#include "member_index.h"

struct Selected_figures {
  uint64_t bytes = 0;
  long blocks = 0;
  int files = 0;  // the files with a selected block
  uint64_t trailing_bytes = 0;
  int trailing_files = 0;

  void count_block(const Byte_range& block) {
    bytes += uint64_t(block.size);
    ++blocks;
    files = 1;
  }
  void count_trailing(const Byte_range& tail) {
    trailing_bytes += uint64_t(tail.size);
    trailing_files = 1;
  }
  void add(const Selected_figures& file) {
    bytes += file.bytes;
    blocks += file.blocks;
    files += file.files;
    trailing_bytes += file.trailing_bytes;
    trailing_files += file.trailing_files;
  }
};

inline const char* plural(long count, const char* one, const char* more) {
  return count == 1 ? one : more;
}
