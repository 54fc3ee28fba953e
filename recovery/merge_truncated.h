// Copies cut short in a merge: a copy shorter than the longest, such as a
// download that stopped early, takes part for the members it holds whole.
// The longest copies say how long the file is and where its members lie;
// a copy is cut short when it ends inside those members, after the first
// of them, and its own index, when it can be built, lists the file's first
// members. Any other copy of another size is refused as before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "member_index.h"

// Which copies are cut short, given each copy's size, its own index and
// whether that index is good. Prints nothing.
std::vector<bool> copies_cut_short(const std::vector<int>& fds, const std::vector<int64_t>& sizes,
                                   const std::vector<Member_index>& own,
                                   const std::vector<bool>& own_good);

// The copies that hold the member whole, in input order, and their names.
struct Copies_held {
  std::vector<int> fds;
  std::vector<std::string> names;
};
Copies_held copies_holding(const Byte_range& member, const std::vector<int64_t>& sizes,
                           const std::vector<int>& fds, const std::vector<std::string>& names);
