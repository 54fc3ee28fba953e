/*
 * Decodes members that are well formed, cut short or altered, and checks the result codes, the
 * data written and the messages. Streams come from Packet_writer, where a test picks each packet
 * itself, or from independent_member, which compresses given data. Most tests pass the whole
 * member to decode_file; a few build the chain by hand, and there the header must be read from the
 * File_range_decoder before a Member_decoder is made on the same source. The verbosity level and
 * the selected program are global, so a test that changes them sets them back for the tests that
 * follow.
 */
#include "member_decoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "decode_file.h"
#include "member_format.h"
#include "messages.h"
#include "packet_writer.h"
#include "program.h"
#include "test_files.h"

namespace {

struct Round_trip_case {
  const char* name;
  std::string data;
  uint32_t dict_size;
  // GoogleTest finds this by argument lookup and prints the name for a failing case instead of its
  // data, which can exceed a megabyte.
  friend void PrintTo(const Round_trip_case& c, std::ostream* os) { *os << c.name; }
};

class IndependentRoundTrip : public testing::TestWithParam<Round_trip_case> {};

TEST_P(IndependentRoundTrip, DecodesToOriginal) {
  const Round_trip_case& c = GetParam();
  const Decoded decoded = decode_file(independent_member(c.data, c.dict_size));
  EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
  EXPECT_TRUE(decoded.data == c.data) << "decoded " << decoded.data.size() << " bytes";
  EXPECT_EQ(decoded.messages, "");
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Members, IndependentRoundTrip,
    testing::Values(Round_trip_case{"empty", "", 4096}, Round_trip_case{"one_byte", "x", 4096},
                    // Far larger than the dictionary: matches cross the wrap.
                    Round_trip_case{"text_wraps_4k", word_text(300000), 4096},
                    Round_trip_case{"text_odd_dict", word_text(100000), 5000},
                    Round_trip_case{"random", random_bytes(70000), 65536},
                    Round_trip_case{"repetitive", std::string(1 << 20, 'a') + "end", 4096},
                    Round_trip_case{"runs", word_text(2000) + std::string(100000, '\0') + word_text(2000, 3), 1 << 20}),
    [](const testing::TestParamInfo<Round_trip_case>& info) { return std::string(info.param.name); });

// The second member decodes only if the first one's decoder leaves the source exactly behind its
// own trailer. The dictionary sizes differ, so each header has to be obeyed separately.
TEST(MemberDecoder, TwoMembersBackToBack) {
  const std::string first = word_text(20000, 1), second = random_bytes(5000, 2);
  const Decoded decoded =
      decode_file(independent_member(first, 4096) + independent_member(second, 8192));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(decoded.results, (std::vector<int>{decode_ok, decode_ok}));
  EXPECT_TRUE(decoded.data == first + second);
}

TEST(MemberDecoder, EmptyMemberIsOnlyTheEndMarker) {
  Packet_writer w;
  w.marker(end_marker_len);
  const std::string member = w.member(4096);
  EXPECT_EQ(member.size(), size_t(min_member_size));
  EXPECT_EQ(decode_file(member).results, std::vector<int>{decode_ok});
}

TEST(MemberDecoder, FirstStreamByteIsIgnored) {
  Packet_writer w;
  w.literals("hello hello hello");
  w.marker(end_marker_len);
  std::string member = w.member(4096);
  // Index header_size is the first byte after the header. The trailer's CRC covers the decoded
  // data, not the stream bytes, so it still matches.
  member[header_size] = char(0x5A);
  const Decoded decoded = decode_file(member);
  EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
  EXPECT_EQ(decoded.data, "hello hello hello");
}

TEST(MemberDecoder, ShortRepeatFirstGivesZeroByte) {
  Packet_writer w;
  // Nothing has been written yet, so the repeat at the initial distance 0 reads the byte before
  // the first one, which must count as 0.
  w.short_rep();
  w.literal('z');
  w.rep0(5);
  w.marker(end_marker_len);
  const Decoded decoded = decode_file(w.member(4096));
  EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
  // The explicit length 2 is needed: without it the string would end at the leading zero byte.
  EXPECT_EQ(decoded.data, std::string("\0z", 2) + "zzzzz");
}

TEST(MemberDecoder, SyncFlushMarkerContinuesWithSameModels) {
  Packet_writer w;
  w.literals("abcabc");
  w.marker(sync_flush_marker_len);
  w.match(2, 9);  // models and distances carry across the flush
  w.literals("xyz");
  // Distances count from 0, so the match's distance 2 means three bytes back. The repeat uses it
  // again: after "xyz" it copies "xyzx".
  w.rep0(4);
  w.marker(end_marker_len);
  const Decoded decoded = decode_file(w.member(4096));
  EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
  EXPECT_EQ(decoded.data, w.stream_data());
  EXPECT_EQ(decoded.data, "abcabcabcabcabcxyzxyzx");
}

TEST(MemberDecoder, UnsupportedMarkerLength) {
  Packet_writer w;
  w.literals("data");
  w.marker(4);
  const Decoded decoded = decode_file(w.member(4096));
  // Length 4 is neither the end marker nor the sync flush marker, so decoding stops there and no
  // trailer is checked.
  EXPECT_EQ(decoded.results, std::vector<int>{decode_bad_marker});
  EXPECT_EQ(decoded.messages, "  test.qv: Unsupported marker code '4'\n");
  EXPECT_EQ(decoded.data, "data");  // everything before the marker was flushed
}

TEST(MemberDecoder, DistanceBeforeFirstByteIsDataError) {
  // A distance d reaches d + 1 bytes back. After the five literals "abcde", distance 4 lands on
  // 'a' and is valid, while distance 5 would need a sixth byte.
  struct Case {
    const char* name;
    int literals;
    uint32_t distance;
    int expected;
  };
  const Case cases[] = {
      {"match as first packet", 0, 0, decode_data_error},
      {"reaches one byte too far", 5, 5, decode_data_error},
      {"reaches the first byte", 5, 4, decode_ok},
  };
  for (const Case& c : cases) {
    Packet_writer w;
    for (int i = 0; i < c.literals; ++i) w.literal(uint8_t('a' + i));
    w.match(c.distance, 3);
    w.marker(end_marker_len);
    const Decoded decoded = decode_file(w.member(4096));
    EXPECT_EQ(decoded.results, std::vector<int>{c.expected}) << c.name;
    // The decoder reports a data error through its result alone and prints nothing.
    EXPECT_EQ(decoded.messages, "") << c.name;
  }
}

TEST(MemberDecoder, DistanceLimitAfterWrap) {
  // Once the 4 KiB dictionary has wrapped, dict_size - 1 is the farthest
  // reachable distance.
  for (const uint32_t distance : {4095u, 4096u}) {
    Packet_writer w;
    // 5000 bytes exceed both distances, so it is the dictionary size, not a lack of data, that
    // rules out 4096.
    w.literals(word_text(5000));
    w.match(distance, 10);
    w.marker(end_marker_len);
    const Decoded decoded = decode_file(w.member(4096));
    EXPECT_EQ(decoded.results,
              std::vector<int>{distance < 4096 ? decode_ok : decode_data_error});
    if (distance < 4096) {
      EXPECT_TRUE(decoded.data == w.stream_data());
    }
  }
}

TEST(MemberDecoder, MatchCopiesOfEveryLengthAndDistance) {
  // Overlapping and far copies of every size class, some of them with the
  // source after the write position once the 4 KiB dictionary has wrapped,
  // some crossing the buffer's end.
  Packet_writer w;
  // More than 4096 bytes, so the dictionary has wrapped and even distance 4095 is valid from the
  // first match on.
  w.literals(random_bytes(5000, 7));
  for (const uint32_t distance : {0u, 1u, 14u, 15u, 16u, 17u, 40u, 100u, 3000u, 4000u, 4095u}) {
    for (const int length : {2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 100, 273}) {
      w.match(distance, length);
      // A differing byte after each copy breaks up the runs that short distances produce, so that
      // a copy of the wrong length shows up. Length 273 is stored as 273 - 256 = 17.
      w.literal(uint8_t(length));
    }
  }
  w.marker(end_marker_len);
  const Decoded decoded = decode_file(w.member(4096));
  EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
  EXPECT_TRUE(decoded.data == w.stream_data());
}

TEST(MemberDecoder, StreamsLongerThanTheInputBufferCutAnywhere) {
  // Incompressible literals: the stream spans several input buffers, and
  // each cut ends it within a few literals of the last one it holds.
  Packet_writer w;
  w.literals(random_bytes(3 * File_range_decoder::buffer_size, 9));
  w.marker(end_marker_len);
  const std::string member = w.member(65536);
  const std::string second = word_text(3000, 4);
  // The second member checks that input already buffered when the first one ends is not lost.
  const Decoded whole = decode_file(member + independent_member(second, 4096));
  EXPECT_EQ(whole.results, (std::vector<int>{decode_ok, decode_ok}));
  EXPECT_TRUE(whole.data == w.stream_data() + second);

  const int limit = File_range_decoder::packet_input_limit;
  const double literals_per_byte = double(w.stream_data().size()) / double(member.size());
  for (const int boundary : {1, 2}) {
    // Cuts run from 2 * limit bytes before a buffer boundary to 2 * limit after it, in steps of 7,
    // so that the input ends on either side of a refill.
    for (int offset = -2 * limit; offset <= 2 * limit; offset += 7) {
      const size_t cut = size_t(boundary * File_range_decoder::buffer_size + offset);
      const Decoded decoded = decode_file(member.substr(0, cut));
      ASSERT_EQ(decoded.results.size(), 1u) << cut;
      EXPECT_NE(decoded.results[0], decode_ok) << cut;
      // Literals take about the same space throughout, so the bytes after the header predict how
      // many can be decoded. Output may fall at most 8 literals short of that, which fails if a
      // decoder gives up well before the end of its input.
      EXPECT_GE(double(decoded.data.size()), double(cut - header_size) * literals_per_byte - 8)
          << cut;
      EXPECT_TRUE(decoded.data == w.stream_data().substr(0, decoded.data.size())) << cut;
    }
  }
}

TEST(MemberDecoder, StreamEndingEarlyIsTruncated) {
  Packet_writer w;
  w.literals(word_text(3000));
  w.marker(end_marker_len);
  const std::string member = w.member(65536);
  const Decoded decoded = decode_file(member.substr(0, member.size() / 2));
  // Running out inside the stream has its own result code, distinct from a trailer that is cut or
  // wrong, and prints no message here.
  EXPECT_EQ(decoded.results, std::vector<int>{decode_truncated});
  EXPECT_EQ(decoded.messages, "");
  // What was decoded before the cut reached the sink.
  EXPECT_GT(decoded.data.size(), 0u);
  EXPECT_EQ(decoded.data, w.stream_data().substr(0, decoded.data.size()));
}

// Each trailer field damaged alone and together, with the messages in order.
TEST(MemberDecoder, TrailerMismatches) {
  Packet_writer w;
  w.literals("some data");
  w.marker(end_marker_len);
  const std::string good = w.member(4096);
  const size_t trailer = good.size() - trailer_size;
  // The stored part is zeros because the damaged case sets the CRC to 0; the computed part is
  // added for each case below.
  const std::string crc_line = "CRC mismatch; stored 00000000, computed ";
  const uint64_t member_size = good.size();
  char member_line[100];
  std::snprintf(member_line, sizeof member_line,
                "Member size mismatch; stored 99 (0x63), computed %llu (0x%llX)\n",
                (unsigned long long)member_size, (unsigned long long)member_size);
  const std::string data_line = "Data size mismatch; stored 1 (0x1), computed 9 (0x9)\n";
  struct Case {
    const char* name;
    bool crc, data_size, member_size;
  };
  const Case cases[] = {
      {"crc", true, false, false},
      {"data size", false, true, false},
      {"member size", false, false, true},
      {"all three", true, true, true},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    Member_trailer t;
    std::copy(bad.begin() + trailer, bad.end(), t.bytes);
    // Taken before the field is overwritten: the undamaged trailer holds the very CRC that the
    // decoder will compute.
    const uint32_t crc = t.crc();
    if (c.crc) t.set_crc(0);
    if (c.data_size) t.set_data_size(1);
    if (c.member_size) t.set_member_size(99);
    std::copy(t.bytes, t.bytes + trailer_size, bad.begin() + trailer);
    const Decoded decoded = decode_file(bad);
    EXPECT_EQ(decoded.results, std::vector<int>{decode_trailer_error}) << c.name;
    char crc_hex[9];
    std::snprintf(crc_hex, sizeof crc_hex, "%08X", crc);
    // The file name comes once, before the first mismatch; further lines follow without it, in the
    // order CRC, data size, member size.
    std::string expected = "  test.qv: ";
    if (c.crc) expected += crc_line + crc_hex + "\n";
    if (c.data_size) expected += data_line;
    if (c.member_size) expected += member_line;
    EXPECT_EQ(decoded.messages, expected) << c.name;
  }
}

// Where the trailer begins follows from the stream, whatever it holds.
TEST(MemberDecoder, TrailerPositionIsWhereTheStreamEnds) {
  Packet_writer w;
  w.literals("some data");
  w.marker(end_marker_len);
  std::string member = w.member(4096);
  member[member.size() - 3] = 0x40;  // a member size far too large
  const Temp_file input(member);
  const int fd = input.open_for_reading();
  File_range_decoder source(fd);
  Member_header header;
  // Reading the header moves the source to the first stream byte, where the decoder has to start.
  ASSERT_EQ(source.read_data(header.bytes, header_size), header_size);
  Member_decoder decoder(source, header.dict_size(), -1);
  // The wrong member size makes the decoder print a mismatch, which is captured and dropped, since
  // only the position matters here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(decoder.decode(Name_printer()), decode_trailer_error);
  testing::internal::GetCapturedStderr();
  close(fd);
  // The position is counted from the start of the input, header included, and must not be derived
  // from the damaged size field.
  EXPECT_EQ(decoder.trailer_position(), int64_t(member.size()) - trailer_size);
}

TEST(MemberDecoder, TruncatedTrailerFailsEvenIfFieldsMatch) {
  // An empty member's trailer is 0-filled but for the member size, so a cut
  // after the 7th byte leaves CRC and data size matching.
  Packet_writer w;
  w.marker(end_marker_len);
  const std::string member = w.member(4096);
  // The smallest member has 36 bytes, 20 of them trailer, so 36 - 20 + 7 = 23 bytes remain. That
  // is the computed size in the message; the stored size reads as 0 because its bytes are all cut
  // off.
  const Decoded decoded = decode_file(member.substr(0, member.size() - trailer_size + 7));
  EXPECT_EQ(decoded.results, std::vector<int>{decode_trailer_error});
  EXPECT_EQ(decoded.messages,
            "  test.qv: Trailer truncated at trailer position 7; some checks may fail.\n"
            "Member size mismatch; stored 0 (0x0), computed 23 (0x17)\n");
}

TEST(MemberDecoder, WriteWindowWritesOnlyInside) {
  const std::string data = word_text(100, 5);
  const std::string member = independent_member(data, 4096);
  const Decoded decoded = decode_file(member, 10, 20);
  EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});  // the CRC covered all 100
  // The window includes its begin and excludes its end: 10 to 20 writes bytes 10 through 19.
  EXPECT_EQ(decoded.data, data.substr(10, 10));
}

TEST(MemberDecoder, WriteWindowFarPastFirstDictionaryFill) {
  // Runs flushed wholly before the window must write nothing, not wrap.
  const std::string data = word_text(50000, 9);
  const std::string member = independent_member(data, 4096);
  struct Case {
    uint64_t begin, end;
  };
  // With a 4096-byte dictionary, 30000 lies beyond seven full buffers (28672 bytes), and 4096 to
  // 8192 is exactly the second one. 49990 leaves the last 10 bytes, and 60000 lies past the end of
  // the data, which still decodes as ok but writes nothing.
  for (const Case& c : {Case{30000, 30100}, Case{4096, 8192}, Case{49990, Member_decoder::no_limit},
                        Case{60000, Member_decoder::no_limit}}) {
    const Decoded decoded = decode_file(member, c.begin, c.end);
    EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
    // substr throws when it starts past the end, hence the check on begin. The huge count that
    // no_limit gives is cut to what is there.
    const std::string expected =
        c.begin < data.size() ? data.substr(c.begin, c.end - c.begin) : std::string();
    EXPECT_EQ(decoded.data, expected) << c.begin;
  }
}

TEST(MemberDecoder, OutputReachesAPipeBeforeTheMemberEnds) {
  // The dictionary is far larger than the data, so the buffer never fills:
  // a reader must still get the output while the decoder waits for input.
  const std::string data = word_text(600000, 3);
  const std::string member = independent_member(data, 1 << 23);
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  int result = -1;
  // The decoder needs its own thread, started before any input is written: a pipe holds little, so
  // the write below can block until the decoder reads.
  std::thread decoding([&] {
    File_range_decoder source(input[0]);
    Member_header header;
    source.read_data(header.bytes, header_size);
    Member_decoder decoder(source, header.dict_size(), output[1]);
    Name_printer printer;
    printer.begin_file("test.qv");
    result = decoder.decode(printer);
    // Closing the write end gives the reading loop below its end of file; without it that loop
    // would wait forever.
    close(output[1]);
  });
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(member.data());
  const int half = int(member.size() / 2);
  ASSERT_EQ(write_fully(input[1], bytes, half), half);
  std::string received;
  char piece[65536];
  bool flowed = true;
  while (flowed && received.size() < 65536) {
    pollfd ready{output[0], POLLIN, 0};
    // Waits at most 10 seconds. A timeout counts as 0 bytes and ends the loop with flowed false,
    // so a decoder that holds its output back fails the test instead of hanging it.
    const ssize_t got = poll(&ready, 1, 10000) == 1 ? read(output[0], piece, sizeof piece) : 0;
    if (got > 0) received.append(piece, size_t(got));
    flowed = got > 0;
  }
  EXPECT_TRUE(flowed) << "only " << received.size() << " bytes before the input ran out";
  // The rest from another thread: the decoder may be waiting for its
  // output to be read.
  std::thread feeding([&] {
    // The second half completes the member, and closing the pipe then marks the end of input.
    write_fully(input[1], bytes + half, int(member.size()) - half);
    close(input[1]);
  });
  for (ssize_t got; (got = read(output[0], piece, sizeof piece)) > 0;) received.append(piece, size_t(got));
  feeding.join();
  decoding.join();
  close(input[0]);
  close(output[0]);
  // result is written by the decoding thread and may be read only after the join.
  EXPECT_EQ(result, decode_ok);
  EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(MemberDecoder, SummaryLineByVerbosity) {
  Packet_writer empty;
  empty.marker(end_marker_len);
  Packet_writer text;
  text.literals("abcd");
  // Distance 3 repeats the four literals, so the member holds 4 + 60 = 64 bytes of data, the
  // figure used in the expected lines.
  text.match(3, 60);
  text.marker(end_marker_len);
  const std::string text_member = text.member(65536);
  struct Case {
    int verbosity;
    const std::string* member;
    std::string expected;
  };
  const std::string empty_member = empty.member(4096);
  char ratio[120];
  const double size = double(text_member.size());
  std::snprintf(ratio, sizeof ratio, "%6.3f:1, %5.2f%% ratio, %5.2f%% saved.  ", 64.0 / size,
                100.0 * size / 64.0, 100.0 - 100.0 * size / 64.0);
  char sizes[80];
  std::snprintf(sizes, sizeof sizes, "decompressed %9u, compressed %8u.  ", 64u,
                unsigned(text_member.size()));
  char crc[20];
  std::snprintf(crc, sizeof crc, "CRC %08X, ",
                crc32_of(reinterpret_cast<const uint8_t*>(text.stream_data().data()), 64));
  // Level 1 is silent, 2 gives the ratio and 3 adds the sizes. Level 4 puts the dictionary size in
  // front and the CRC between ratio and sizes. An empty member gets a fixed text in place of a
  // ratio, which would divide by zero.
  const Case cases[] = {
      {1, &text_member, ""},
      {2, &empty_member, "no data compressed.  "},
      {2, &text_member, ratio},
      {3, &text_member, std::string(ratio) + sizes},
      {4, &text_member, std::string("dictionary   64 KiB, ") + ratio + crc + sizes},
  };
  for (const Case& c : cases) {
    verbosity_level = c.verbosity;
    const Decoded decoded = decode_file(*c.member);
    EXPECT_EQ(decoded.results, std::vector<int>{decode_ok});
    EXPECT_EQ(decoded.messages, c.expected) << c.verbosity;
  }
  verbosity_level = 0;
}

TEST(MemberDecoder, RecoveryToolReportsNonZeroFinalCode) {
  // A final code is non-zero when bytes after the stream's real end were
  // folded into it; flipping the last stream byte does that harmlessly here.
  Packet_writer w;
  w.literals("final");
  w.marker(end_marker_len);
  std::string member = w.member(4096);
  // The byte just before the trailer is the last one of the stream.
  member[member.size() - trailer_size - 1] ^= 0x01;
  verbosity_level = 1;
  const Decoded compressor = decode_file(member);
  select_program(recovery_program);
  const Decoded recovery = decode_file(member);
  // Set back before the assertion below, which leaves the function on failure and would otherwise
  // hand the changed program and verbosity to later tests.
  select_program(compressor_program);
  verbosity_level = 0;
  ASSERT_EQ(recovery.results, std::vector<int>{decode_ok});
  EXPECT_EQ(compressor.messages, "");
  // A match at position 0 means the message starts with this text; the code value after it is left
  // open.
  EXPECT_EQ(recovery.messages.rfind("  test.qv: Range decoder final code is ", 0), 0u)
      << recovery.messages;
}

TEST(FileRangeDecoder, ReadErrorThrows) {
  const int fd = open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  File_range_decoder source(fd);
  try {
    // Opening a directory succeeds, but reading from it fails, so the error comes from refill and
    // not from the setup.
    source.refill();
    FAIL() << "no error thrown";
  } catch (const Error& e) {
    EXPECT_STREQ(e.message, "Read error");
  }
  close(fd);
}

TEST(FileRangeDecoder, EndOfInputReadsAsFF) {
  Temp_file file("\x01\x02");
  const int fd = file.open_for_reading();
  File_range_decoder source(fd);
  EXPECT_EQ(source.get_byte(), 1);
  EXPECT_FALSE(source.finished());
  EXPECT_EQ(source.get_byte(), 2);
  // finished turns true as soon as the last real byte has been taken, not at the first read beyond
  // it.
  EXPECT_TRUE(source.finished());
  EXPECT_EQ(source.get_byte(), 0xFF);
  // The 0xFF handed out past the end is not counted, so the position stays at the two bytes really
  // read.
  EXPECT_EQ(source.member_position(), 2);
  close(fd);
}

}  // namespace
