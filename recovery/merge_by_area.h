// Merge area by area: the member is held in memory and decoded with
// Member_tester, which stops before each error area, so that a choice of
// copy for an area is tried by decoding a copy of the tester stopped there
// only up to the next area. A choice that gets there holds until decoding
// fails later on; then the last area at or before the failure takes its
// next copy, carrying into the areas before it, as the combinations do,
// but each trial decodes from the area it changed instead of from the
// member's start, and the areas need no clustering: each is chosen on its
// own. It runs only where the combinations cannot be complete: on areas
// the clustering joined, or when there are too many of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "member_index.h"
#include "merge_compare.h"

// Whether a choice of copy per area makes the member test good; the output
// (open read-write on outfd) then holds it. The areas lie in the member's
// stream and trailer, not in its header. Prints a progress line per trial
// at verbosity 2 and above. Read and write failures end the run.
bool merge_area_by_area(const Byte_range& member, const std::vector<Byte_range>& areas,
                        const Member_differences& differences, const std::vector<int>& fds,
                        int outfd, char terminator);

// The member as the output holds it, for a search that decodes it in
// memory; null when it cannot be searched there (an area in its header, a
// member too large for a tester, a bad dictionary size). A failed read
// ends the run.
std::unique_ptr<uint8_t[]> read_member_image(const Byte_range& member,
                                             const std::vector<Byte_range>& areas, int outfd);

// The copy's version of the area (a file position) into `to`; a failed
// read ends the run.
void read_area(int fd, const Byte_range& area, uint8_t* to);

// The image's bytes of the areas (file positions) of the member it holds
// into the output; a failed write ends the run.
void write_areas(const Byte_range& member, const std::vector<Byte_range>& areas,
                 const uint8_t* image, int outfd);
