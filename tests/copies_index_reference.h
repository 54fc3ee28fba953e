// The member index over copies as its rule reads, for checking the real one
// against: the trailing data is given up one byte at a time, and every copy
// is looked at in every step. The copies are strings of one size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "member_format.h"
#include "member_index.h"

// What building an index gave, in a form that tests can compare and print. The reference fills in
// either the entries or an error text with status 2.
struct Index_outcome {
  std::vector<Index_entry> entries;
  std::string error_text;
  int status = 0;

  bool operator==(const Index_outcome& other) const {
    const auto same = [](const Index_entry& x, const Index_entry& y) {
      return x.data.pos == y.data.pos && x.data.size == y.data.size &&
             x.member.pos == y.member.pos && x.member.size == y.member.size &&
             x.dict_size == y.dict_size;
    };
    // The four-iterator form of std::equal also tells lists of different lengths apart, without
    // reading past the shorter one.
    return error_text == other.error_text && status == other.status &&
           std::equal(entries.begin(), entries.end(), other.entries.begin(), other.entries.end(),
                      same);
  }
};

// Lets a failed comparison show both outcomes; each entry prints as data position+size, then @ and
// member position+size.
inline std::ostream& operator<<(std::ostream& out, const Index_outcome& outcome) {
  out << "status " << outcome.status << " '" << outcome.error_text << "'";
  for (const Index_entry& e : outcome.entries)
    out << " {" << e.data.pos << "+" << e.data.size << " @" << e.member.pos << "+"
        << e.member.size << "}";
  return out;
}

inline Index_outcome outcome_of(const Member_index& index) {
  return {index.entries(), index.error_text(), index.status()};
}

// Walks from the end of the file to its start, where pos is the end of the member being looked
// for, then goes forward once to give the data positions.
inline Index_outcome reference_index_over_copies(const std::vector<std::string>& copies) {
  const auto failure = [](std::string text) { return Index_outcome{{}, std::move(text), 2}; };
  const int64_t size = copies.empty() ? 0 : int64_t(copies.front().size());
  if (size < min_member_size) return failure("Input file is too short.");
  // One good copy is enough, and it need not be the one that supplied the trailer. The dictionary
  // size is not checked.
  const auto header_good = [&](int64_t pos) {
    for (const std::string& copy : copies) {
      Member_header header;
      copy.copy(reinterpret_cast<char*>(header.bytes), header_size, size_t(pos));
      if (header.check_magic() && header.check_version()) return true;
    }
    return false;
  };
  if (!header_good(0)) return failure("Bad magic number (file not in qorv format).");
  std::vector<Index_entry> entries;
  int64_t pos = size;
  // The smallest member has 36 bytes, so none can end at 35 or below.
  while (pos > 35) {
    Member_trailer trailer;
    bool placed = false;
    for (const std::string& copy : copies) {
      copy.copy(reinterpret_cast<char*>(trailer.bytes), trailer_size, size_t(pos - trailer_size));
      if (trailer_plausible(trailer) && trailer.member_size() <= uint64_t(pos) &&
          header_good(pos - int64_t(trailer.member_size()))) {
        // Leaving the loop here keeps the accepted trailer in the variable, for its sizes to be
        // used below. Its member size was compared with pos first, so the start cannot be
        // negative.
        placed = true;
        break;
      }
    }
    if (!placed) {
      // Bytes may be given up only behind the last member; once one is found, the members must
      // join without gaps.
      if (entries.empty()) {
        --pos;
        continue;
      }
      // The member size is the last 8 bytes of the trailer: for a member ending at 102 the message
      // says 94.
      return failure("Member size in trailer may be corrupt at pos " + std::to_string(pos - 8));
    }
    // Done once, for the last member: bytes behind it that begin like the magic in any copy count
    // as a damaged member, not as trailing data.
    if (entries.empty() && pos < size) {
      const int length = int(std::min<int64_t>(size - pos, header_size));
      for (const std::string& copy : copies) {
        Member_header tail;
        copy.copy(reinterpret_cast<char*>(tail.bytes), size_t(length), size_t(pos));
        if (tail.check_prefix(std::min(length, magic_size)))
          return failure("Last member in input file is truncated or corrupt.");
      }
    }
    const int64_t member_size = int64_t(trailer.member_size());
    // The data position stays 0 for now, since it depends on the members before this one, not yet
    // reached.
    entries.push_back({{0, int64_t(trailer.data_size())}, {pos - member_size, member_size}, 0});
    pos -= member_size;
  }
  // Either 1 to 35 bytes are left before the first member, or no member was found.
  if (pos != 0 || entries.empty()) return failure("Can't create file index.");
  std::reverse(entries.begin(), entries.end());
  uint64_t data_end = 0;
  for (Index_entry& entry : entries) {
    entry.data.pos = int64_t(data_end);
    data_end += uint64_t(entry.data.size);
    // The sum is below 2^63 before each addition. A size of 2^63 or more turns negative as
    // int64_t, so the second test catches it even where the unsigned sum wraps.
    if (data_end >= uint64_t{1} << 63 || entry.data.size < 0)
      return failure("Data in input file is too long (2^63 bytes or more).");
  }
  return {entries, "", 0};
}
