// The blocks of an indexed file: its members and the gaps before and
// between them, numbered from 0 in file order. The trailing data after the
// last member is not a block.
#pragma once

#include <vector>

#include "member_index.h"

struct File_block {
  Byte_range range;  // where the block lies in the file
  long number = 0;
  bool gap = false;
};

std::vector<File_block> file_blocks(const Member_index& index);

// The bytes from the end of the last member to the end of the file.
inline Byte_range trailing_range(const Member_index& index) {
  return {index.compressed_size(), index.trailing_size()};
}
