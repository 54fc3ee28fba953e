// Compares the copies of a file over one member: where they differ (the
// error areas) and which copies are identical over it (their colors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "member_index.h"

struct Member_differences {
  // File positions, ascending, not overlapping; the pieces of the stretches
  // where any two copies differ, cut wherever one of them begins or ends.
  std::vector<Byte_range> areas;
  // Copies identical over the member share a color (from 1).
  std::vector<int> colors;

  // Whether no copy before `copy` has its color: only representatives need
  // to be tried.
  bool is_representative(size_t copy) const;
};

// A read error or a failed seek is reported (under the copy's name) and
// gives false.
bool compare_copies(const std::vector<int>& fds, const std::vector<std::string>& names,
                    const Byte_range& member, Member_differences& differences);

// The stretches where two byte sequences differ, the first byte fed being
// at first_pos: a stretch ends
// after its last differing byte once two equal bytes follow, so that one
// equal byte between differing ones does not split it. Fed in chunks.
class Stretch_finder {
 public:
  explicit Stretch_finder(int64_t first_pos) : pos_(first_pos) {}
  void feed(const uint8_t* a, const uint8_t* b, int size);
  // Ends an open stretch; returns them all.
  const std::vector<Byte_range>& finish();

 private:
  void close_stretch();

  std::vector<Byte_range> stretches_;
  int64_t pos_;              // of the next byte fed
  int64_t start_ = -1;       // of the open stretch, -1 when none
  int64_t last_differ_ = 0;  // the open stretch's last differing byte
};

// The union of both lists, cut at every position where a range of either
// begins or ends.
std::vector<Byte_range> merge_areas(const std::vector<Byte_range>& areas,
                                    const std::vector<Byte_range>& stretches);
