/*
 * Decides by size and member layout which copies of unequal length can still take part, then picks
 * the copies usable for one member. The vectors run parallel, one element per copy in the same
 * order, and copies_cut_short needs at least one copy because it dereferences the largest size.
 */
#include "merge_truncated.h"

#include <algorithm>

namespace {

// Whether the members of `own` are the first members of `index`.
bool lists_first_members(const Member_index& own, const Member_index& index) {
  // An index with more members than the reference cannot be a prefix of it, and this check keeps
  // the loop below within bounds.
  if (own.entries().size() > index.entries().size()) return false;
  for (size_t i = 0; i < own.entries().size(); ++i) {
    const Byte_range& x = own.entries()[i].member;
    const Byte_range& y = index.entries()[i].member;
    if (x.pos != y.pos || x.size != y.size) return false;
  }
  return true;
}

// The members as the longest copies show them: the first good index of
// theirs, else the one built over them all.
Member_index index_of_longest(const std::vector<int>& fds, const std::vector<int64_t>& sizes,
                              const std::vector<Member_index>& own,
                              const std::vector<bool>& own_good, int64_t file_size) {
  std::vector<int> longest;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (sizes[i] != file_size) continue;
    if (own_good[i]) return own[i];
    longest.push_back(fds[i]);
  }
  return Member_index(longest, file_size);
}

}  // namespace

std::vector<bool> copies_cut_short(const std::vector<int>& fds, const std::vector<int64_t>& sizes,
                                   const std::vector<Member_index>& own,
                                   const std::vector<bool>& own_good) {
  std::vector<bool> cut(fds.size(), false);
  const int64_t file_size = *std::max_element(sizes.begin(), sizes.end());
  if (*std::min_element(sizes.begin(), sizes.end()) == file_size) return cut;
  const Member_index index = index_of_longest(fds, sizes, own, own_good, file_size);
  // Without a good reference index no copy can be judged, so none is marked.
  if (index.status() != 0) return cut;
  // With a first member ending at 100 and a compressed size of 400, a 300-byte copy qualifies, but
  // 90-byte and 400-byte ones do not.
  for (size_t i = 0; i < fds.size(); ++i)
    cut[i] = sizes[i] < index.compressed_size() &&
             sizes[i] >= index.entries().front().member.end() &&
             (!own_good[i] || lists_first_members(own[i], index));
  return cut;
}

Copies_held copies_holding(const Byte_range& member, const std::vector<int64_t>& sizes,
                           const std::vector<int>& fds, const std::vector<std::string>& names) {
  Copies_held held;
  // A copy ending exactly at the member's end still counts.
  for (size_t i = 0; i < fds.size(); ++i)
    if (sizes[i] >= member.end()) {
      held.fds.push_back(fds[i]);
      held.names.push_back(names[i]);
    }
  return held;
}
