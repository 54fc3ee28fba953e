// The second half of merging a member whose copies differ: versions of its
// error areas taken from the copies are written into the output until the
// member tests good there.
#pragma once

#include <cstdint>
#include <vector>

#include "member_index.h"
#include "merge_compare.h"

// Returns once the member tests good in the output (open read-write on
// outfd); otherwise ends the run through cleanup_and_exit. May join the
// areas when there are more than 16. threads above 1 tries the variations
// on that many workers, with the same lines and result.
void search_variations(const Byte_range& member, Member_differences& differences,
                       long member_count, const std::vector<int>& fds, int outfd,
                       char terminator, int threads);
