/*
 * Checks the text that list_packets prints for a member and the result it returns. Packet_writer
 * builds short streams whose packets are known one by one, and list runs them through a
 * Member_tester while capturing standard output. The file position column is split off because it
 * depends on how the range coder packs its bytes. The final test uses a member from a real encoder
 * and compares the listing's decoding with the plain tester's.
 */
#include "packet_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "encoder_makers.h"
#include "member_format.h"
#include "member_tester.h"
#include "memory_file.h"
#include "packet_writer.h"

namespace {

// The pointer is good only while the string lives and isn't resized.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The two vectors can differ in length, since a line such as "trailer error" has no position and
// appears only in lines.
struct Listing {
  int result = -1;
  std::vector<uint64_t> mpos;      // the first column of each line that has one
  std::vector<std::string> lines;  // each line without its first column
};

// Lists `member`, placed at data_pos and member_pos. Lines that begin
// with a number lose their first column (the file position, which the
// range coder's output decides), keeping the rest from the second column.
Listing list(const std::string& member, uint64_t data_pos, uint64_t member_pos, bool show = true) {
  Member_header header;
  // The dictionary size has to be read from the header before the tester can be made, so the
  // member must hold at least header_size bytes.
  std::copy(member.begin(), member.begin() + header_size, header.bytes);
  Member_tester tester(bytes_of(member), int(member.size()), header.dict_size());
  Listing listing;
  testing::internal::CaptureStdout();
  listing.result = list_packets(tester, data_pos, member_pos, show);
  // Pushes out what stdio still buffers, so that it reaches the capture before the capture ends.
  std::fflush(stdout);
  std::istringstream out(testing::internal::GetCapturedStdout());
  for (std::string line; std::getline(out, line);) {
    // A position fills the first six characters and is followed by a space. "trailer error" has an
    // 'r' at index 6, so it fails this test and is kept whole, and std::stoull never sees it.
    if (line.size() > 7 && line[6] == ' ' && line.find_first_not_of(' ') < 6) {
      listing.mpos.push_back(std::stoull(line.substr(0, 6)));
      line = line.substr(7);
    }
    listing.lines.push_back(line);
  }
  return listing;
}

// The bytes are picked at the edges of the printable ranges: 0x7F and 0x9F are shown by value
// only, and 0xA0 is shown as itself.
TEST(FormatByte, PrintableBytesAsThemselvesOthersAsValues) {
  EXPECT_STREQ(format_byte('A'), "'A' (0x41)");
  EXPECT_STREQ(format_byte('\n'), "    (0x0A)");
  EXPECT_STREQ(format_byte(0x7F), "    (0x7F)");
  EXPECT_STREQ(format_byte(0x9F), "    (0x9F)");
  EXPECT_STREQ(format_byte(0xA0), "'\xA0' (0xA0)");
  EXPECT_STREQ(format_byte(0xE9), "'\xE9' (0xE9)");
}

TEST(FormatByte, TextLastsForEightCalls) {
  const char* first = format_byte('x');
  // Seven more calls make eight with the first, whose text must still be intact.
  for (int i = 0; i < 7; ++i) format_byte(uint8_t(i));
  EXPECT_STREQ(first, "'x' (0x78)");
}

TEST(PacketListing, EveryKindOfPacket) {
  Packet_writer w;
  w.literals("ab\n");
  w.literal(0xE9);
  w.match(3, 4);  // the four bytes again
  w.short_rep();  // 'a', four back
  w.literals("x");
  w.rep0(3);
  w.marker(sync_flush_marker_len);
  w.literals("z");
  w.marker(end_marker_len);
  const std::string member = w.member(4096);
  const Listing listing = list(member, 1000, 500);
  EXPECT_EQ(listing.result, decode_ok);
  // The writer's distance value 3 is listed as 4, the bytes to go back, with the source position
  // in parentheses: 1004 - 4 = 1000. Markers add no data, so 'z' is still at 1013 after the sync
  // flush. It also has a match byte, which shows that the flush left the state and the last
  // distance alone.
  const std::vector<std::string> expected = {
      "  1000  literal 'a' (0x61)",
      "  1001  literal 'b' (0x62)",
      "  1002  literal     (0x0A)",
      "  1003  literal '\xE9' (0xE9)",
      "  1004  match      4,  4 (  1000) \"ab.\xE9\"",
      "  1008 shortrep 'a' (0x61)      4 (  1004)",
      "  1009  literal 'x' (0x78), match byte   1005 'b' (0x62)",
      "  1010  rep0       4,  3 (  1006) \".\xE9" "a\"",
      "  1013  marker code '3'",
      "  1013  literal 'z' (0x7A), match byte   1009 'x' (0x78)",
      "  1014  marker code '2'",
      "  1014  member trailer",
  };
  EXPECT_EQ(listing.lines, expected);
  ASSERT_EQ(listing.mpos.size(), expected.size());
  EXPECT_EQ(listing.mpos.front(), 500u + 7);
  EXPECT_EQ(listing.mpos.back(), 500 + member.size() - trailer_size);
  // Neighbouring positions may be equal, because a cheap packet can be decoded without reading
  // another byte.
  for (size_t i = 1; i < listing.mpos.size(); ++i) EXPECT_LE(listing.mpos[i - 1], listing.mpos[i]);
}

TEST(PacketListing, DistanceBeyondTheDataEndsTheLine) {
  Packet_writer w;
  w.literals("abc");
  w.match(10, 2);
  w.marker(end_marker_len);  // flushes the range coder
  const Listing listing = list(w.member(4096), 0, 0);
  EXPECT_EQ(listing.result, decode_data_error);
  // Three literals and the failed match. Distance value 10 means 11 bytes back from position 3,
  // hence the -8, and the end marker is never reached.
  ASSERT_EQ(listing.lines.size(), 4u);
  EXPECT_EQ(listing.lines.back(), "     3  match     11,  2 (    -8)");
}

TEST(PacketListing, OtherMarkersAndBadEnds) {
  Packet_writer w;
  w.literals("q");
  w.marker(4);
  Listing listing = list(w.member(4096), 0, 0);
  EXPECT_EQ(listing.result, decode_bad_marker);
  EXPECT_EQ(listing.lines.back(), "     1  marker code '4'");

  Packet_writer good;
  good.literals("some data");
  good.marker(end_marker_len);
  std::string member = good.member(4096);
  member[member.size() - trailer_size] ^= 1;  // the CRC
  listing = list(member, 0, 0);
  EXPECT_EQ(listing.result, decode_trailer_error);
  ASSERT_GE(listing.lines.size(), 2u);
  EXPECT_EQ(listing.lines[listing.lines.size() - 2], "     9  member trailer");
  EXPECT_EQ(listing.lines.back(), "trailer error");

  member.resize(header_size + 8);  // the input ends between packets
  listing = list(member, 0, 0);
  EXPECT_EQ(listing.result, decode_truncated);
}

TEST(PacketListing, SilentWithoutShow) {
  Packet_writer w;
  w.literals("abc");
  w.match(10, 2);
  w.marker(end_marker_len);  // flushes the range coder
  // The same broken stream as in the distance test: the result must not change when nothing is
  // shown.
  const Listing listing = list(w.member(4096), 0, 0, false);
  EXPECT_EQ(listing.result, decode_data_error);
  EXPECT_TRUE(listing.lines.empty());
}

// The listing decodes exactly as the tester does: the same data, in the
// same order, as a silent decode to a descriptor shows.
TEST(PacketListing, DecodesAsTheTester) {
  std::string data;
  // Numbers repeat every 97 words and line ends every 13, so the encoder finds matches to use
  // besides literals.
  for (int i = 0; i < 3000; ++i) data += "word" + std::to_string(i % 97) + (i % 13 ? " " : "\n");
  std::string member;
  ASSERT_TRUE(compress_memory(data, uint64_t{1} << 40, normal_encoder_maker(1 << 16, 36), member));
  Member_header header;
  std::copy(member.begin(), member.begin() + header_size, header.bytes);
  const Memory_file sink;
  // Only this tester gets a descriptor, so the decoded bytes can be compared with the data; the
  // two testers are compared by CRC and largest distance.
  Member_tester listed(bytes_of(member), int(member.size()), header.dict_size(), sink.fd());
  EXPECT_EQ(list_packets(listed, 0, 0, false), decode_ok);
  Member_tester tested(bytes_of(member), int(member.size()), header.dict_size());
  EXPECT_EQ(tested.test_decode(), decode_ok);
  EXPECT_EQ(listed.crc(), tested.crc());
  EXPECT_EQ(listed.max_rep0(), tested.max_rep0());
  // The trailer must have been consumed too, leaving no input.
  EXPECT_EQ(listed.input_pos(), int(member.size()));
  EXPECT_EQ(sink.contents(), data);
}

}  // namespace
