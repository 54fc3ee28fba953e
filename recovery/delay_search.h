// The largest delay between a changed byte of a member and the failure it
// causes (debug-delay): every other value of each position of a range, in
// windows of positions that share a master.
#pragma once

#include <cstdint>

#include "member_index.h"

// Searches the positions [start, end) of the member (held in `member`, put
// back as it was) and prints what it finds at verbosity 2 and above; with
// threads above 1 on that many workers, printing the same. False when a
// master cannot be prepared (reported).
bool find_max_delay(const Index_entry& entry, uint8_t* member, int start, int end,
                    char terminator, int threads);
