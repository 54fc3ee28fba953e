/*
 * Walks the entries in file order, adding a gap block wherever a member starts beyond the previous
 * end; adjoining members get none between them.
 */
#include "file_blocks.h"

std::vector<File_block> file_blocks(const Member_index& index) {
  std::vector<File_block> blocks;
  int64_t previous_end = 0;
  for (const Index_entry& entry : index.entries()) {
    const long number = long(blocks.size());
    if (entry.member.pos > previous_end)
      blocks.push_back({{previous_end, entry.member.pos - previous_end}, number, true});
    blocks.push_back({entry.member, long(blocks.size()), false});
    previous_end = entry.member.end();
  }
  return blocks;
}
