/*
 * Joins three tiny members into one file, changes chosen bytes of their headers and trailers, and
 * checks that the frame repair names the one wrong byte and its right value, or declines. The
 * helpers write the bytes to a temporary file and pass the search a descriptor with the full
 * length. The member texts are built once and never changed; tests damage copies, so the intact
 * file stays at hand for comparison.
 */
#include "repair_frame.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "member_format.h"
#include "packet_writer.h"
#include "test_files.h"

namespace {

// The end marker closes the stream, so even empty text gives a complete member.
std::string member_of(const std::string& text) {
  Packet_writer w;
  w.literals(text);
  w.marker(end_marker_len);
  return w.member(4096);
}

// Three members, the middle one of empty data, whose trailer is all zeros
// but for the member size.
const std::vector<std::string> members = {member_of("first member's data"), member_of(""),
                                          member_of("and the third one")};

std::string joined() { return members[0] + members[1] + members[2]; }

std::optional<Frame_repair> frame_repair_of(const std::string& file) {
  const Temp_file temp(file);
  const int fd = temp.open_for_reading();
  const auto fix = find_frame_repair(fd, int64_t(file.size()));
  close(fd);
  return fix;
}

// The tail runs from pos to the end of the file.
bool tail_may_be_member_of(const std::string& file, int64_t pos) {
  const Temp_file temp(file);
  const int fd = temp.open_for_reading();
  const bool result = tail_may_be_member(fd, pos, int64_t(file.size()));
  close(fd);
  return result;
}

TEST(FrameRepair, EveryFrameByteOfEveryMemberIsFound) {
  const std::string file = joined();
  int64_t start = 0;
  for (size_t m = 0; m < members.size(); ++m) {
    const int64_t size = int64_t(members[m].size());
    std::vector<int64_t> positions;
    // The magic and the byte after it. The dictionary size is left out, as a wrong one gets no
    // frame repair; the next test has that case.
    for (int i = 0; i < magic_size + 1; ++i) positions.push_back(start + i);
    for (int i = 0; i < trailer_size; ++i) positions.push_back(start + size - trailer_size + i);
    for (const int64_t pos : positions) {
      // The lowest and the highest bit: one makes a change of 1, the other of 128, which in a high
      // byte of a trailer's size gives a value far beyond the file.
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
        std::string damaged = file;
        damaged[size_t(pos)] = char(damaged[size_t(pos)] ^ flip);
        const auto fix = frame_repair_of(damaged);
        // Fatal, because the checks below dereference the result.
        ASSERT_TRUE(fix) << "member " << m + 1 << ", pos " << pos;
        EXPECT_EQ(fix->pos, pos);
        EXPECT_EQ(fix->byte, uint8_t(file[size_t(pos)]));
        EXPECT_EQ(fix->member, long(m + 1));
        EXPECT_EQ(fix->members, 3);
        // The positions lie in this member's header or trailer, so one not before the header's end
        // is in the trailer.
        EXPECT_EQ(fix->in_header, pos < start + header_size);
      }
    }
    start += size;
  }
}

TEST(FrameRepair, NothingUnlessExactlyOneFrameByteIsWrongAndAllDecodes) {
  const std::string file = joined();
  const size_t second = members[0].size(), third = second + members[1].size();
  // Works on a copy and sets bytes to given values, so a value must differ from the one in place
  // to do damage.
  auto with = [&](std::vector<std::pair<size_t, char>> changes) {
    std::string damaged = file;
    for (const auto& [pos, value] : changes) damaged[pos] = value;
    return damaged;
  };
  struct Case {
    const char* name;
    std::string file;
  };
  // The intact file is here too: with nothing wrong there is no repair to report. The dictionary
  // byte goes from 0x0C, 4 KiB, to 0x0B, 2 KiB.
  const Case cases[] = {
      {"intact", file},
      {"two wrong frame bytes", with({{1, 'X'}, {file.size() - 1, 1}})},
      {"a wrong magic byte and a wrong stream byte",
       with({{third + 2, 'X'}, {third + 8, char(file[third + 8] ^ 0x40)}})},
      {"the dictionary byte", with({{second + 5, 0x0B}})},
      {"trailing data", file + "trailing data"},
      {"cut short", file.substr(0, file.size() - 1)},
      {"two magic bytes wrong", with({{third, 'X'}, {third + 1, 'X'}})},
  };
  for (const Case& c : cases) EXPECT_FALSE(frame_repair_of(c.file)) << c.name;
}

TEST(FrameRepair, TailMayBeMemberWhenOneHeaderByteAtMostIsWrong) {
  const std::string file = joined();
  const int64_t third = int64_t(members[0].size() + members[1].size());
  std::string one_wrong = file, two_wrong = file;
  // Header byte 4 is 1 in an intact member, so 2 makes exactly one byte wrong.
  one_wrong[size_t(third + 4)] = 2;
  two_wrong[size_t(third)] = 'X';
  two_wrong[size_t(third + 3)] = 'X';
  EXPECT_TRUE(tail_may_be_member_of(file, third));
  EXPECT_TRUE(tail_may_be_member_of(one_wrong, third));
  EXPECT_FALSE(tail_may_be_member_of(two_wrong, third));
  // Too short to hold a member.
  EXPECT_FALSE(tail_may_be_member_of(file, int64_t(file.size()) - (min_member_size - 1)));
}

}  // namespace
