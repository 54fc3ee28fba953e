/*
 * Builds Member_index objects, mainly over small temporary files, and compares their entries,
 * error text and status with the expected ones. In the table tests a row's bytes go into a file,
 * index_of_file builds the index from it, and expect_outcome does the comparing. The selected
 * program is shared state that changes how the index judges a file, so it has to be set before an
 * index is built; the fixture puts the compressor back after each of its tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "member_format.h"
#include "member_index.h"
#include "program.h"
#include "test_files.h"

namespace {

// Works on its own copy, so the shared sample members stay intact. The offset must lie inside the
// string.
std::string patched(std::string bytes, size_t offset, char value) {
  bytes[offset] = value;
  return bytes;
}

// A member whose trailer claims more bytes than there are before it.
std::string with_bad_trailer(const std::string& m) { return patched(m, m.size() - 2, '\x7F'); }
std::string with_bad_magic(const std::string& m) { return patched(m, 0, 'X'); }
// The CRC is the first field of the trailer, so the four bytes at its start are cleared and the
// data size keeps claiming data.
std::string with_crc_zero(const std::string& m) {
  std::string bytes = m;
  bytes.replace(bytes.size() - trailer_size, 4, 4, '\0');
  return bytes;
}

// A member of 46 bytes, one of 56 and an empty one of 36.
const std::string m1 = index_only_member(100, 20);
// The second argument counts the bytes between the 6-byte header and the 20-byte trailer, so this
// member takes 6 + 30 + 20 = 56 bytes. The first argument is only the data size claimed in the
// trailer.
const std::string m2 = index_only_member(5000, 30);
const std::string m3 = index_only_member(0, 10);

// Positions and sizes in bytes, first in the decompressed data, then in the file. The default
// dictionary size is the one index_only_member writes when given none; rows for an unusable tail
// state 0 instead.
struct Expected_entry {
  int64_t data_pos, data_size, member_pos, member_size;
  uint32_t dict_size = 65536;
};

// A good index has status 0 and an empty text; a failed one is expected to have no entries at all,
// even when some members were readable.
struct Outcome {
  std::vector<Expected_entry> entries;  // when the index is good
  std::string error_text;               // when it fails
  int status = 0;
};

Outcome good(std::vector<Expected_entry> entries) { return {std::move(entries), "", 0}; }
Outcome failure(std::string text, int status = 2) { return {{}, std::move(text), status}; }

// Rows fill these by position, so the order of the fields matters. All defaults together mean a
// tolerant read of the whole file.
struct Flags {
  bool trailing_error = false;
  bool loose_trailing = false;
  bool ignore_errors = false;  // the recovery tool only: bad dictionaries and gaps
  // 0 sets no limit; otherwise only the bytes before this position are indexed.
  int64_t max_pos = 0;
};

// One file with the outcome for the recovery tool, which also holds for the compressor unless
// compressor_outcome is set.
struct Index_row {
  const char* name;
  std::string file;
  Flags flags;
  Outcome outcome;
  // Where the compressor's older index differs; rows with ignore_errors
  // apply to the recovery tool only.
  std::optional<Outcome> compressor_outcome = std::nullopt;
};

// The descriptor is closed before the index is returned, so callers can rely only on what the
// constructor has already gathered.
Member_index index_of_file(const std::string& path, const Flags& flags) {
  const int fd = open(path.c_str(), O_RDONLY);
  // Not ASSERT_GE, because the fatal assertions need a function returning void.
  EXPECT_GE(fd, 0) << path;
  // trailing_error has the opposite sense of ignore_trailing, while ignore_errors switches on both
  // of the recovery options.
  Member_index index(fd, {.ignore_trailing = !flags.trailing_error,
                          .loose_trailing = flags.loose_trailing,
                          .ignore_bad_dict = flags.ignore_errors,
                          .ignore_gaps = flags.ignore_errors,
                          .max_pos = flags.max_pos});
  close(fd);
  return index;
}

void expect_outcome(const Member_index& index, const Outcome& outcome) {
  EXPECT_EQ(index.error_text(), outcome.error_text);
  EXPECT_EQ(index.status(), outcome.status);
  // Fatal, because the loop below indexes both lists with the same i. It leaves only this
  // function; the calling test goes on.
  ASSERT_EQ(index.entries().size(), outcome.entries.size());
  for (size_t i = 0; i < outcome.entries.size(); ++i) {
    const Index_entry& got = index.entries()[i];
    const Expected_entry& want = outcome.entries[i];
    EXPECT_EQ(got.data.pos, want.data_pos) << "entry " << i;
    EXPECT_EQ(got.data.size, want.data_size) << "entry " << i;
    EXPECT_EQ(got.member.pos, want.member_pos) << "entry " << i;
    EXPECT_EQ(got.member.size, want.member_size) << "entry " << i;
    EXPECT_EQ(got.dict_size, want.dict_size) << "entry " << i;
  }
}

class MemberIndexTest : public testing::Test {
 protected:
  // Runs even after a fatal failure, so a test that stops under the recovery settings can't pass
  // them on to the next one.
  void TearDown() override { select_program(compressor_program); }
};

const Expected_entry e1{0, 100, 0, 46};
// Positions are running sums: the third member's data starts at 100 + 5000 = 5100 and its bytes at
// 46 + 56 = 102.
const Expected_entry e123[] = {{0, 100, 0, 46}, {100, 5000, 46, 56}, {5100, 0, 102, 36}};
const std::string text_tail = "some trailing text\n";

// The piece must not be empty, or the string would never grow to the wanted size.
std::string repeated(const std::string& piece, size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += piece;
  // Cuts off the surplus of the last copy: 2106 copies of the 19-byte text make 40014 bytes,
  // trimmed here to 40000.
  bytes.resize(size);
  return bytes;
}

// Each row runs under the recovery settings and, unless it ignores errors, under the compressor's
// too. The tail rows probe where harmless trailing data ends: a short tail that is a prefix of the
// magic counts as a truncated member, and a tail of 6 bytes with two or three magic bytes in place
// as a corrupt header, unless loose_trailing is set. A tail with one magic byte in place is plain
// trailing data.
TEST_F(MemberIndexTest, TableOfFiles) {
  const Flags strict{true, false, false};
  const Flags loose{false, true, false};
  const Flags loose_strict{true, true, false};
  const Flags gaps{false, false, true};
  // A member straddling the search block boundary at 16384: its trailer
  // occupies 16374..16393.
  const std::string straddling = index_only_member(20000, 16368);
  // One ending at 16403, the highest end the second search block tests: the
  // bytes behind it come from the ones carried over from the block above.
  const std::string carried = index_only_member(20000, 16377);

  // Error positions point at different fields. With m2 damaged behind m1, its trailer starts at 46
  // + 56 - 20 = 82, which the recovery tool reports, while the compressor names the member size
  // field 12 bytes further, at 94. With gaps ignored, a damaged stretch in front of a good member
  // gets no entry: m3 follows with member position 102 but data position 100, as the lost data
  // can't be counted. A damaged tail does get one, with data size 0 and dictionary size 0.
  const Index_row rows[] = {
      {"one member", m1, {}, good({e1})},
      {"one empty member", m3, {}, good({{0, 0, 0, 36}})},
      {"three members", m1 + m2 + m3, {}, good({e123[0], e123[1], e123[2]})},
      {"dictionary sizes", index_only_member(1, 10, 0x0C) + index_only_member(1, 10, 0x1D), {},
       good({{0, 1, 0, 36, 4096}, {1, 1, 36, 36, 1u << 29}})},
      {"zero tail", m1 + std::string(10, '\0'), {}, good({e1})},
      {"zero tail refused", m1 + std::string(10, '\0'), strict,
       failure("Trailing data not allowed.")},
      {"text tail", m1 + m2 + text_tail, {}, good({e123[0], e123[1]})},
      {"text tail refused", m1 + text_tail, strict, failure("Trailing data not allowed.")},
      {"long zero tail over several blocks", m1 + std::string(40000, '\0'), {}, good({e1})},
      {"long text tail over several blocks", m1 + repeated(text_tail, 40000), {}, good({e1})},
      {"tail of 1 byte like the magic", m1 + "Q", {},
       failure("Last member in input file is truncated or corrupt.")},
      {"tail of 3 bytes like the magic", m1 + "QOR", {},
       failure("Last member in input file is truncated or corrupt.")},
      {"tail of 3 bytes like the magic, gaps", m1 + "QOR", gaps,
       good({e1, {100, 0, 46, 3, 0}})},
      {"tail of 5 bytes with the magic, gaps", m1 + "QORV\x01", gaps,
       good({e1, {100, 0, 46, 5, 0}})},
      {"tail of 5 bytes, 3 magic bytes in place", m1 + "QOxV" + '\0', strict,
       failure("Trailing data not allowed.")},
      {"tail of 6 bytes, 3 magic bytes in place", m1 + "QOxV\x01\x10", {},
       failure("Corrupt header in multimember file.")},
      {"tail of 20 bytes, 2 magic bytes in place", m1 + "xxRV" + std::string(16, 'y'), {},
       failure("Corrupt header in multimember file.")},
      {"tail with magic bytes in place, loose", m1 + "QOxV\x01\x10", loose, good({e1})},
      {"tail with magic bytes in place, loose but strict", m1 + "xORV\x01\x10", loose_strict,
       failure("Trailing data not allowed.")},
      {"tail with 1 magic byte in place", m1 + "Qxxx\x01\x10", strict,
       failure("Trailing data not allowed.")},
      {"truncated last member", m1 + m2 + m1.substr(0, 40), {},
       failure("Last member in input file is truncated or corrupt.")},
      // The tail begins with the whole magic and is longer than 4 bytes: the
      // members before it are still indexed.
      {"truncated last member, gaps", m1 + m2 + m1.substr(0, 40), gaps,
       good({e123[0], e123[1], {5100, 0, 102, 40}})},
      {"bad trailer in the middle", m1 + with_bad_trailer(m2) + m3, {},
       failure("Bad trailer at pos 82"),
       failure("Member size in trailer is corrupt at pos 94")},
      {"bad trailer in the middle, gaps", m1 + with_bad_trailer(m2) + m3, gaps,
       good({e1, {100, 0, 102, 36}})},
      {"bad header in the middle", m1 + with_bad_magic(m2) + m3, {},
       failure("Bad header at pos 46")},
      {"bad header in the middle, gaps", m1 + with_bad_magic(m2) + m3, gaps,
       good({e1, {100, 0, 102, 36}})},
      {"bad trailer, no member", with_bad_trailer(m1), {}, failure("Bad trailer at pos 26"),
       failure("Member size in trailer is corrupt at pos 38")},
      // Behind the last good member, a member with an unusable trailer is a
      // tail that begins with the magic.
      {"bad last trailer", m1 + with_bad_trailer(m2), {},
       failure("Last member in input file is truncated or corrupt.")},
      {"crc 0 with data", with_crc_zero(m1), {}, failure("Bad trailer at pos 26"), good({e1})},
      {"crc 0 with data, behind a member", m1 + with_crc_zero(m2), {},
       failure("Last member in input file is truncated or corrupt."), good({e123[0], e123[1]})},
      {"member too large for its data", m1 + index_only_member(1, 100), {},
       failure("Last member in input file is truncated or corrupt."),
       good({e1, {100, 1, 46, 126}})},
      {"35 bytes", m1.substr(0, 35), {}, failure("Input file is too short.")},
      {"no magic at the start", "XXXXXXXXXX" + m1 + m2, {},
       failure("Bad magic number (file not in qorv format).")},
      {"version 2", patched(m1, 4, 2), {}, failure("Version 2 member format not supported.")},
      {"bad first dictionary size", index_only_member(100, 20, 0x0B), {},
       failure("Invalid dictionary size in member header.")},
      {"bad first dictionary size, ignored", index_only_member(100, 20, 0x0B), gaps,
       good({{0, 100, 0, 46, 2048}})},
      {"bytes before the members", "QORV\x01\x10" + std::string(14, 'z') + m1, {},
       failure("Can't create file index.")},
      {"short gap before the first member, gaps", "QORV\x01\x10" + std::string(14, 'z') + m1,
       gaps, good({{0, 100, 20, 46}})},
      {"long gap before the first member, gaps", "QORV\x01\x10" + std::string(44, 'z') + m1,
       gaps, good({{0, 100, 50, 46}})},
      {"trailer straddling 16384", straddling + text_tail, {}, good({{0, 20000, 0, 16394}})},
      {"trailer straddling 16384, file ends just above", straddling + "0123456789", {},
       good({{0, 20000, 0, 16394}})},
      {"tail bytes carried from the block above", carried + "QORV\x01\x10" + text_tail, {},
       failure("Last member in input file is truncated or corrupt.")},
      {"tail bytes carried from the block above, gaps", carried + "QORV\x01\x10" + text_tail,
       gaps, good({{0, 20000, 0, 16403}, {20000, 0, 16403, 25}})},
      {"only the bytes before max_pos", m1 + m2 + m3, {false, false, false, 102},
       good({e123[0], e123[1]})},
  };
  for (const Index_row& row : rows) {
    SCOPED_TRACE(row.name);
    const Temp_file file(row.file);
    // Set anew for every row, because the previous round may have left the compressor selected.
    select_program(recovery_program);
    {
      // The enclosing block ends this trace, so failures in the compressor's half aren't labelled
      // with both tools.
      SCOPED_TRACE("recovery tool");
      const Member_index index = index_of_file(file.path(), row.flags);
      expect_outcome(index, row.outcome);
      // Holds for failed indexes as well, and max_pos doesn't shorten it: the row limited to 102
      // still reports the full 138 bytes.
      EXPECT_EQ(index.file_size(), int64_t(row.file.size()));
    }
    // The compressor has no such mode, so these rows end here.
    if (row.flags.ignore_errors) continue;
    select_program(compressor_program);
    SCOPED_TRACE("compressor");
    expect_outcome(index_of_file(file.path(), row.flags), row.compressor_outcome.value_or(row.outcome));
  }
}

// Blocks are the members plus the gaps around them, so the count can exceed the number of entries.
// The argument says whether trailing data counts as one block more.
TEST_F(MemberIndexTest, BlockCount) {
  select_program(recovery_program);
  const Flags gaps{false, false, true};
  const Temp_file three(m1 + m2 + m3 + text_tail);
  const Member_index all = index_of_file(three.path(), gaps);
  EXPECT_EQ(all.block_count(false), 3);
  EXPECT_EQ(all.block_count(true), 4);
  // Trailing data is measured in bytes and kept apart from the entries.
  EXPECT_EQ(all.trailing_size(), int64_t(text_tail.size()));

  // Where the middle member is damaged, a gap stands in its place.
  const Temp_file damaged(m1 + with_bad_trailer(m2) + m3);
  const Member_index holed = index_of_file(damaged.path(), gaps);
  // m1, the gap and m3 make three blocks from two entries; nothing follows m3, so both counts
  // agree.
  EXPECT_EQ(holed.block_count(false), 3);
  EXPECT_EQ(holed.block_count(true), 3);

  const Temp_file leading("QORV\x01\x10" + std::string(44, 'z') + m1);
  // The 50 bytes in front of the member are a block of their own.
  EXPECT_EQ(index_of_file(leading.path(), gaps).block_count(false), 2);

  // Without a file there is no trailing data to add either.
  EXPECT_EQ(Member_index().block_count(true), 0);
}

TEST_F(MemberIndexTest, DefaultBuiltIndexIsEmpty) {
  const Member_index index;
  EXPECT_EQ(index.status(), 2);
  EXPECT_EQ(index.error_text(), "No index");
  EXPECT_TRUE(index.entries().empty());
}

// A failed seek has status 1, unlike the status 2 of a file with bad contents. The text ends with
// the system's own message for the error.
TEST_F(MemberIndexTest, PipeIsNotSeekable) {
  for (const Program_settings* settings : {&compressor_program, &recovery_program}) {
    select_program(*settings);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The 46 bytes fit in the pipe's buffer, so the write returns although nothing has been read
    // yet.
    ASSERT_EQ(write(fds[1], m1.data(), m1.size()), ssize_t(m1.size()));
    const Member_index index(fds[0], {});
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(index.error_text(), "Input file is not seekable: Illegal seek");
    EXPECT_EQ(index.status(), 1);
  }
}

// Only the compressor's index takes trailers at their word, so only it can
// meet data sizes this large in a small file.
TEST_F(MemberIndexTest, DataOf2To63BytesOrMoreIsRefused) {
  // Replaces only the claimed data size of a valid 36-byte member. That field is bytes 4 to 11 of
  // the 20-byte trailer, hence 16 bytes before the end; CRC and member size stay as they were.
  const auto huge_member = [](uint64_t data_size) {
    std::string m = index_only_member(1, 10);
    Member_trailer trailer;
    trailer.set_data_size(data_size);
    m.replace(m.size() - 16, 8, reinterpret_cast<char*>(trailer.bytes + 4), 8);
    return m;
  };
  const std::string too_long = "Data in input file is too long (2^63 bytes or more).";
  // 2^63 - 1 is the largest value an int64_t holds and must still pass. The sum has to be checked
  // without wrapping: 100 + (2^64 - 1) in 64 bits comes out as 99. In the last row both faults are
  // present, and the bad trailer is the one reported.
  const Index_row rows[] = {
      {"one member of 2^64 - 1", huge_member(~uint64_t{0}), {}, failure(too_long)},
      {"one member of 2^63", huge_member(uint64_t{1} << 63), {}, failure(too_long)},
      {"one member of 2^63 - 1", huge_member((uint64_t{1} << 63) - 1), {},
       good({{0, INT64_MAX, 0, 36}})},
      {"members adding up to 2^63", huge_member(uint64_t{1} << 62) + huge_member(uint64_t{1} << 62),
       {}, failure(too_long)},
      // The wrapped sum of these would look small.
      {"a member of 2^64 - 1 behind another", m1 + huge_member(~uint64_t{0}), {},
       failure(too_long)},
      // Too long counts only once the whole file is indexed.
      {"a member of 2^63 behind a bad trailer", with_bad_trailer(m1) + huge_member(uint64_t{1} << 63),
       {}, failure("Member size in trailer is corrupt at pos 38")},
  };
  select_program(compressor_program);
  for (const Index_row& row : rows) {
    SCOPED_TRACE(row.name);
    const Temp_file file(row.file);
    expect_outcome(index_of_file(file.path(), row.flags), row.outcome);
  }
}

// Members from the independent encoder, among them one of the highest
// compression ratio the format allows, pass the recovery tool's trailer test.
TEST_F(MemberIndexTest, RealMembersFromIndependentEncoder) {
  const Temp_file file(independent_member("", 65536) +
                       independent_member(std::string(3000000, '\0'), 65536) +
                       independent_member(word_text(10240), 4096));
  select_program(recovery_program);
  const Member_index index = index_of_file(file.path(), {});
  // Fatal checks, since the loop below reads three entries.
  ASSERT_EQ(index.status(), 0) << index.error_text();
  ASSERT_EQ(index.entries().size(), 3u);
  const int64_t data_sizes[] = {0, 3000000, 10240};
  const uint32_t dict_sizes[] = {65536, 65536, 4096};
  // Running sums: each member has to start exactly where the one before it ended, both in the data
  // and in the file.
  int64_t data_pos = 0;
  int64_t member_pos = 0;
  for (int i = 0; i < 3; ++i) {
    const Index_entry& entry = index.entries()[size_t(i)];
    EXPECT_EQ(entry.data.pos, data_pos);
    EXPECT_EQ(entry.data.size, data_sizes[i]);
    EXPECT_EQ(entry.member.pos, member_pos);
    EXPECT_EQ(entry.dict_size, dict_sizes[i]);
    data_pos += data_sizes[i];
    member_pos += entry.member.size;
  }
  // The size of the empty member is known beforehand: 26 bytes of header and trailer around a
  // 10-byte stream. The sizes of the others are taken from the index and checked through their
  // sum.
  EXPECT_EQ(index.entries()[0].member.size, 36);
  // The members fill the file to its last byte, so no gap or tail was left over.
  EXPECT_EQ(member_pos, index.file_size());
}

}  // namespace
