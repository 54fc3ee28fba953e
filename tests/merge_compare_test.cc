/*
 * Tests how differing copies of a member are compared, from the bottom up. Stretch_finder turns
 * two byte sequences, fed in chunks, into ranges where they differ; merge_areas combines such
 * ranges into a list of disjoint pieces; compare_copies does the whole job on open files and also
 * gives identical copies the same color. Expected ranges are written as {pos, end} pairs with the
 * end exclusive, and as_pairs and as_ranges convert between these and Byte_range, which holds a
 * position and a size.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "memory_file.h"
#include "merge_compare.h"
#include "test_files.h"

namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;  // {pos, end}

Ranges as_pairs(const std::vector<Byte_range>& ranges) {
  Ranges pairs;
  for (const Byte_range& r : ranges) pairs.push_back({r.pos, r.end()});
  return pairs;
}

std::vector<Byte_range> as_ranges(const Ranges& pairs) {
  std::vector<Byte_range> ranges;
  for (const auto& [pos, end] : pairs) ranges.push_back({pos, end - pos});
  return ranges;
}

std::string with_changed(std::string bytes, const std::vector<size_t>& offsets) {
  // XOR with a nonzero value always changes the byte, and changes it alike in each copy, so copies
  // with the same offsets stay identical. An offset listed twice would restore the original byte.
  for (const size_t offset : offsets) bytes[offset] = char(bytes[offset] ^ 0x5A);
  return bytes;
}

// Stretches of `a` against `b`, fed in chunks of `chunk` bytes.
Ranges stretches(const std::string& a, const std::string& b, size_t chunk, int64_t first_pos) {
  // Both strings must be equally long, as the loop is bounded by the first alone. Reported
  // positions count from first_pos, not from the start of the strings.
  Stretch_finder finder(first_pos);
  for (size_t i = 0; i < a.size(); i += chunk) {
    const size_t size = std::min(chunk, a.size() - i);
    finder.feed(reinterpret_cast<const uint8_t*>(a.data() + i),
                reinterpret_cast<const uint8_t*>(b.data() + i), int(size));
  }
  // A stretch that reaches the last byte is still open here, and finish has to close it.
  return as_pairs(finder.finish());
}

// With 100, 101 and 103 changed, the single equal byte 102 is absorbed and the stretch is 100 to
// 104. With 100 and 103 changed, two equal bytes lie between and two stretches result.
TEST(StretchFinder, OneEqualByteJoinsTwoDoNot) {
  const std::string base = random_bytes(300);
  const struct {
    std::vector<size_t> changed;
    Ranges expected;  // offsets from 1000
  } rows[] = {
      {{}, {}},
      {{100, 101, 103}, {{1100, 1104}}},
      {{100, 103}, {{1100, 1101}, {1103, 1104}}},
      {{0, 2, 4, 6}, {{1000, 1007}}},
      {{0, 299}, {{1000, 1001}, {1299, 1300}}},
      {{297, 299}, {{1297, 1300}}},  // open at the end
      {{10, 11, 12, 20}, {{1010, 1013}, {1020, 1021}}},
  };
  for (const auto& row : rows) {
    const std::string changed = with_changed(base, row.changed);
    // Small chunks make gaps and stretches fall across feed calls, so the count of equal bytes has
    // to survive from one call to the next. 300 feeds everything at once.
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
      SCOPED_TRACE(testing::Message() << "chunks of " << chunk << ", first change "
                                      << (row.changed.empty() ? -1 : long(row.changed[0])));
      EXPECT_EQ(stretches(base, changed, chunk, 1000), row.expected);
    }
  }
}

// Each resulting piece lies either wholly inside or wholly outside any input range. For {10, 20}
// and {15, 30} the boundaries 15 and 20 cut the union into three pieces.
TEST(MergeAreas, UnionCutAtEveryBoundary) {
  const struct {
    Ranges areas, stretches, expected;
  } rows[] = {
      {{}, {{10, 20}}, {{10, 20}}},
      {{{10, 20}}, {}, {{10, 20}}},
      {{{10, 20}}, {{10, 20}}, {{10, 20}}},
      {{{10, 20}}, {{15, 30}}, {{10, 15}, {15, 20}, {20, 30}}},
      {{{10, 20}}, {{20, 30}}, {{10, 20}, {20, 30}}},  // adjacent pieces stay apart
      {{{10, 20}, {40, 50}}, {{25, 30}}, {{10, 20}, {25, 30}, {40, 50}}},
      {{{10, 20}, {30, 40}}, {{5, 45}}, {{5, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 45}}},
      {{{10, 40}}, {{15, 20}, {25, 30}}, {{10, 15}, {15, 20}, {20, 25}, {25, 30}, {30, 40}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(as_pairs(merge_areas(as_ranges(row.areas), as_ranges(row.stretches))), row.expected);
  }
}

TEST(CompareCopies, AreasAndColors) {
  const std::string original = random_bytes(200000);
  // The member lies at 1000..150000; changes outside it do not count.
  const Byte_range member{1000, 149000};
  // Colors number the distinct contents in order of first appearance. In the overlapping row, the
  // first two copies agree at 5002, which joins their difference into 5000 to 5004; the cut at
  // 5002 comes only from comparing the second copy with the third.
  const struct {
    const char* name;
    std::vector<std::vector<size_t>> changes;  // per copy
    Ranges areas;
    std::vector<int> colors;
  } rows[] = {
      {"two copies differing", {{5000}, {70000, 70002}}, {{5000, 5001}, {70000, 70003}}, {1, 2}},
      {"identical over the member", {{10}, {160000}}, {}, {1, 1}},
      {"first and third identical", {{5000}, {6000}, {5000, 199999}},
       {{5000, 5001}, {6000, 6001}}, {1, 2, 1}},
      {"second and third identical", {{5000}, {6000}, {6000}}, {{5000, 5001}, {6000, 6001}},
       {1, 2, 2}},
      {"all different, stretches overlapping", {{5000, 5001, 5002}, {5002, 5003}, {}},
       {{5000, 5002}, {5002, 5003}, {5003, 5004}}, {1, 2, 3}},
      {"across a chunk boundary", {{1000 + 65535, 1000 + 65536}, {}}, {{66535, 66537}}, {1, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The files own the descriptors in fds, so they must live until compare_copies returns. They
    // are held by pointer because a Memory_file cannot be copied or moved.
    std::vector<std::unique_ptr<Memory_file>> files;
    std::vector<int> fds;
    std::vector<std::string> names;
    for (const auto& changes : row.changes) {
      files.push_back(std::make_unique<Memory_file>(with_changed(original, changes)));
      fds.push_back(files.back()->fd());
      names.push_back("copy");
    }
    Member_differences differences;
    ASSERT_TRUE(compare_copies(fds, names, member, differences));
    EXPECT_EQ(as_pairs(differences.areas), row.areas);
    EXPECT_EQ(differences.colors, row.colors);
  }
}

TEST(CompareCopies, RepresentativesAreFirstOfTheirColor) {
  Member_differences differences;
  // Copies 0, 1 and 3 are the first with colors 1, 2 and 3; copies 2 and 4 repeat an earlier
  // color.
  differences.colors = {1, 2, 1, 3, 2};
  const bool expected[] = {true, true, false, true, false};
  for (size_t copy = 0; copy < 5; ++copy)
    EXPECT_EQ(differences.is_representative(copy), expected[copy]) << copy;
}

}  // namespace
