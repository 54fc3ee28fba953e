/*
 * Checks the member index built over several copies of one file, where a part damaged in one copy
 * can be taken from another. Files are put together from three small members, damaged with patched
 * and bad_trailer, and indexed through index_of_copies, which returns an Index_outcome. A table
 * compares both the real index and the slow reference with outcomes written by hand. After that,
 * the reference serves as the expected value for many generated tails, chosen around the edges of
 * the blocks in which the real index reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "copies_index_reference.h"
#include "member_format.h"
#include "member_index.h"
#include "memory_file.h"
#include "test_files.h"

namespace {

std::string patched(std::string bytes, size_t offset, const std::string& with) {
  // Overwrites in place, so the length is kept as long as the new bytes fit before the end; past
  // it, the string would grow and the copies would differ in size.
  bytes.replace(offset, with.size(), with);
  return bytes;
}

// Members of 46, 56 and 36 bytes.
const std::string m1 = index_only_member(100, 20);
// The first argument comes back as the data size in e2; the second is the stream size, to which
// header and trailer add 26 bytes: 30 + 26 = 56.
const std::string m2 = index_only_member(5000, 30);
const std::string m3 = index_only_member(0, 10);
// The members start at 0, 46 and 102, and the whole is 138 bytes long. The offsets in the tests
// below rest on these numbers.
const std::string three = m1 + m2 + m3;

using Result = Index_outcome;

Result index_of_copies(const std::vector<std::string>& copies) {
  // Declared before the index, so the files are still there for as long as it exists.
  std::vector<std::unique_ptr<Memory_file>> files;
  std::vector<int> fds;
  for (const std::string& copy : copies) {
    files.push_back(std::make_unique<Memory_file>(copy));
    fds.push_back(files.back()->fd());
  }
  // The size is passed in separately and taken from the first copy, so all copies must have that
  // length.
  const Member_index index(fds, int64_t(copies.front().size()));
  EXPECT_EQ(index.file_size(), int64_t(copies.front().size()));
  return outcome_of(index);
}

Result good(std::vector<Index_entry> entries) { return {std::move(entries), "", 0}; }
Result failure(std::string text) { return {{}, std::move(text), 2}; }

const Index_entry e1{{0, 100}, {0, 46}, 0};
const Index_entry e2{{100, 5000}, {46, 56}, 0};
// Data positions add up the sizes before them: 100 + 5000 = 5100. This member holds no data but
// still gets an entry.
const Index_entry e3{{5100, 0}, {102, 36}, 0};

// A trailer that cannot be used: its member size reaches before the file.
std::string bad_trailer(const std::string& file, const std::string& member, size_t member_pos) {
  // The last byte but one of the trailer belongs to the member size. For m3 in the plain file that
  // is offset 102 + 36 - 2 = 136.
  return patched(file, member_pos + member.size() - 2, "\x7F");
}

TEST(CopiesIndex, TableOfCopies) {
  const std::string bad_last = bad_trailer(three, m3, 102);
  const std::string bad_middle = bad_trailer(three, m2, 46);
  // Spoils the first magic byte of the second member and leaves its trailer whole. Together with
  // bad_middle, each copy then lacks what the other has.
  const std::string bad_header2 = patched(three, 46, "X");
  const struct {
    const char* name;
    std::vector<std::string> copies;
    Result expected;
  } rows[] = {
      {"one intact copy", {three}, good({e1, e2, e3})},
      {"last trailer damaged in the first copy only", {bad_last, three}, good({e1, e2, e3})},
      {"last trailer damaged in the second copy only", {three, bad_last}, good({e1, e2, e3})},
      {"middle trailer damaged in the first, header in the second",
       {bad_middle, bad_header2}, good({e1, e2, e3})},
      {"a header damaged in one copy", {bad_header2, three}, good({e1, e2, e3})},
      {"a header damaged in the other copy", {three, bad_header2}, good({e1, e2, e3})},
      {"middle trailer damaged in every copy", {bad_middle, bad_middle},
       failure("Member size in trailer may be corrupt at pos 94")},
      {"first header damaged in every copy", {patched(three, 0, "X"), patched(three, 1, "X")},
       failure("Bad magic number (file not in qorv format).")},
      {"first header damaged in one copy", {patched(three, 0, "X"), three}, good({e1, e2, e3})},
      {"version wrong in one copy", {patched(three, 4, "\x02"), three}, good({e1, e2, e3})},
      {"dictionary size not looked at", {patched(three, 5, "\x0B")}, good({e1, e2, e3})},
      {"trailing text skipped", {three + "some trailing text\n"}, good({e1, e2, e3})},
      {"long trailing zeros skipped", {three + std::string(40000, '\0')}, good({e1, e2, e3})},
      {"trailing data like the magic", {three + "QOR"},
       failure("Last member in input file is truncated or corrupt.")},
      {"trailing data like the magic in the second copy only", {three + "xyz", three + "QOR"},
       failure("Last member in input file is truncated or corrupt.")},
      {"long trailing data like the magic", {three + "QORV" + std::string(30000, 'z')},
       failure("Last member in input file is truncated or corrupt.")},
      {"trailing magic with another version", {three + "QORV\x02zzz"},
       failure("Last member in input file is truncated or corrupt.")},
      {"35 bytes", {m1.substr(0, 35), m1.substr(0, 35)}, failure("Input file is too short.")},
      {"no member at all", {"QORV\x01\x10" + std::string(100, 'z')},
       failure("Can't create file index.")},
      {"bytes before the first member", {"QORV\x01\x10" + std::string(20, 'z') + m1},
       failure("Can't create file index.")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(index_of_copies(row.copies), row.expected);
    // Holding the reference to the same handwritten outcomes is what lets the block test below use
    // it as the expected value.
    EXPECT_EQ(reference_index_over_copies(row.copies), row.expected);
  }
}

TEST(CopiesIndex, NoCopiesOrNegativeSize) {
  // With no copy to read, no good first header can be found, whatever the size says.
  const Member_index none(std::vector<int>{}, 100);
  EXPECT_EQ(none.error_text(), "Bad magic number (file not in qorv format).");
  EXPECT_EQ(none.status(), 2);
  // A negative size is reported with status 1, unlike the status 2 of bad contents.
  const Member_index unseekable(std::vector<int>{}, -1);
  EXPECT_EQ(unseekable.status(), 1);
  // Searching back from position 0 can match only at the start, so this compares the beginning of
  // the message and leaves the rest open.
  EXPECT_EQ(unseekable.error_text().rfind("Input file is not seekable: ", 0), 0u);
}

// A trailer that makes the bytes from file position 0 to the end of the
// trailer one plausible member, planted in a tail.
std::string false_trailer(uint64_t end) {
  Member_trailer trailer;
  trailer.set_crc(0x12345678);
  trailer.set_data_size(2 * end);
  // A size equal to the end position puts the start of the member at 0, where the good header of
  // m1 is found.
  trailer.set_member_size(end);
  return std::string(reinterpret_cast<char*>(trailer.bytes), trailer_size);
}

// The index read backwards in blocks gives what the byte-by-byte rule gives,
// whatever the tail: its length against the block size, its bytes, members
// planted in it near block boundaries, and which copies hold what.
TEST(CopiesIndex, BlocksAgreeWithStepByStep) {
  // Lengths on both sides of the 6-byte header, the 20-byte trailer and the 16384-byte block, also
  // with 19 or 20 bytes more or less.
  const size_t lengths[] = {0, 1, 5, 6, 19, 20, 21, 35, 16363, 16364, 16383, 16384, 16385,
                            16403, 16404, 32768, 40000};
  std::vector<std::string> tails;
  for (const size_t length : lengths) {
    tails.push_back(std::string(length, '\0'));
    tails.push_back(random_bytes(length, uint32_t(length) + 1));
    tails.push_back(word_text(length));
  }
  for (const std::string& tail : tails) {
    // A single copy, two copies that differ only in the tail, and three copies of which the first
    // lacks the last trailer and the third the second header.
    std::vector<std::vector<std::string>> sets = {
        {three + tail},
        {three + tail, three + random_bytes(tail.size(), 99)},
        {bad_trailer(three, m3, 102) + tail, three + tail, patched(three, 46, "Y") + tail},
    };
    // A tail this long has room for the patches, so they overwrite bytes and the copies keep one
    // size. QO agrees with only the first two bytes of the magic.
    if (tail.size() >= 6) {
      sets.push_back({three + tail, three + patched(tail, 0, "QO")});
      sets.push_back({three + patched(tail, 0, "QOxx"), three + tail});
    }
    // A false member ending inside the tail, at distances from the end
    // around the block boundaries, planted in one copy or the other.
    // Blocks of 16384 bytes overlap by 19: the lowest end the first block
    // tries is 16364 bytes from the end, the second's is 32729.
    for (const size_t from_end : {0, 1, 19, 20, 16363, 16364, 16365, 16366, 16384, 16403,
                                  32728, 32729, 32730, 32731}) {
      // The planted trailer must lie wholly inside the tail. This also keeps the unsigned
      // subtraction below from wrapping.
      if (tail.size() < from_end + trailer_size) continue;
      // With a tail of 40000 and a distance of 16364, the false member ends at 138 + 40000 - 16364
      // = 23774 and its trailer starts at offset 23616 of the tail.
      const size_t end = three.size() + tail.size() - from_end;
      const std::string planted =
          three + patched(tail, tail.size() - from_end - trailer_size, false_trailer(end));
      // Both orders are tried because the copies are searched in turn, and the trailer may turn up
      // in the first or only in a later one.
      sets.push_back({planted, three + tail});
      sets.push_back({three + tail, planted});
    }
    for (const auto& copies : sets) {
      SCOPED_TRACE("tail of " + std::to_string(tail.size()) + " bytes, " +
                   std::to_string(copies.size()) + " copies");
      // No outcome is written down here: success or failure, both sides must agree on entries,
      // message and status.
      EXPECT_EQ(index_of_copies(copies), reference_index_over_copies(copies));
    }
  }
}

}  // namespace
