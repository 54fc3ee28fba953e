#include "fast_encoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "decode_file.h"
#include "encoder_runs.h"
#include "file_io.h"
#include "member_format.h"
#include "packet_writer.h"
#include "test_files.h"

namespace {

std::string compress_fd(int input_fd, uint64_t member_size) {
  return compress_fd(input_fd, member_size, fast_encoder_maker());
}

std::string compress_fast(const std::string& data, uint64_t member_size = no_member_limit) {
  return compress_data(data, member_size, fast_encoder_maker());
}

// The dictionary size a member header must carry: the fast encoder's 64 KiB,
// lowered for an input that ends within it, but not below 4 KiB.
uint8_t expected_dict_byte(size_t data_left) {
  return encode_dict_size(uint32_t(std::clamp<size_t>(data_left, min_dict_size, 65536)));
}

struct Round_trip_case {
  const char* name;
  std::string data;
  friend void PrintTo(const Round_trip_case& c, std::ostream* os) { *os << c.name; }
};

class FastEncoderRoundTrip : public testing::TestWithParam<Round_trip_case> {};

TEST_P(FastEncoderRoundTrip, BothDecodersGiveTheInputBack) {
  const std::string& data = GetParam().data;
  expect_one_member_of(compress_fast(data), data, expected_dict_byte(data.size()));
}

std::string mixed_data() {
  return word_text(1500000, 3) + random_bytes(400000, 5) + std::string(200000, '\0') +
         word_text(1000000, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FastEncoderRoundTrip,
    testing::Values(Round_trip_case{"empty", ""}, Round_trip_case{"one_byte", "x"},
                    Round_trip_case{"aa", "aa"}, Round_trip_case{"text_5000", word_text(5000)},
                    Round_trip_case{"text_65535", word_text(65535)},
                    Round_trip_case{"text_65536", word_text(65536)},
                    Round_trip_case{"text_65537", word_text(65537)},
                    Round_trip_case{"run", std::string(1000000, 'z')},
                    Round_trip_case{"random", random_bytes(300000)},
                    Round_trip_case{"text", word_text(500000)},
                    // Several window slides.
                    Round_trip_case{"mixed_large", mixed_data()}),
    [](const testing::TestParamInfo<Round_trip_case>& info) { return std::string(info.param.name); });

// The packets the encoder must choose, written by the test's own packet
// writer: the greedy rules fix them completely.
TEST(FastEncoderStreams, PacketsAsTheRulesChoose) {
  const std::string unique_tail = "0123456789!#$%&*()+-";
  struct Case {
    const char* name;
    std::string data;
    std::function<void(Packet_writer&)> packets;
  };
  const Case cases[] = {
      {"empty", "", [](Packet_writer&) {}},
      {"one byte", "a", [](Packet_writer& w) { w.literal('a'); }},
      {"no repeats", "abc", [](Packet_writer& w) { w.literals("abc"); }},
      // A repeat of one byte is cheaper than its literal with fresh models.
      {"two equal bytes", "aa",
       [](Packet_writer& w) {
         w.literal('a');
         w.short_rep();
       }},
      {"three equal bytes", "aaa",
       [](Packet_writer& w) {
         w.literal('a');
         w.short_rep();
         w.short_rep();
       }},
      // Repeated matches of the longest length at distance 1; with fewer than
      // 16 bytes left the hash search stops, the repeat does not.
      {"run ending in a short repeat", std::string(1 + 3 * 273 + 10, 'a'),
       [](Packet_writer& w) {
         w.literal('a');
         for (int i = 0; i < 3; ++i) w.rep0(273);
         w.rep0(10);
       }},
      {"run ending in two bytes", std::string(1 + 273 + 2, 'a'),
       [](Packet_writer& w) {
         w.literal('a');
         w.rep0(273);
         w.short_rep();
         w.short_rep();
       }},
      // At "fghYZ" the first repeated distance gives 3 bytes and the hash
      // search 5: the repeat wins, since 3 + 2 >= 5.
      {"repeat of 3 against match of 5", "fghYZWabcdefghabcdXfghYZ" + unique_tail,
       [&](Packet_writer& w) {
         w.literals("fghYZWabcdefgh");
         w.match(7, 4);
         w.literal('X');
         w.rep0(3);
         w.literals("YZ" + unique_tail);
       }},
      // With 6 the new match wins.
      {"repeat of 3 against match of 6", "fghYZWabcdefghabcdXfghYZW" + unique_tail,
       [&](Packet_writer& w) {
         w.literals("fghYZWabcdefgh");
         w.match(7, 4);
         w.literal('X');
         w.match(18, 6);
         w.literals(unique_tail);
       }},
  };
  for (const Case& c : cases) {
    Packet_writer w;
    c.packets(w);
    w.marker(end_marker_len);
    ASSERT_EQ(w.stream_data(), c.data) << c.name;
    EXPECT_TRUE(compress_fast(c.data) == w.member(min_dict_size)) << c.name;
  }
}

TEST(FastEncoder, EmptyInputIsTheSmallestMember) {
  const std::string qorv = compress_fast("");
  ASSERT_EQ(qorv.size(), size_t(min_member_size));
  EXPECT_EQ(qorv.substr(0, header_size), std::string("QORV\x01\x0C", header_size));
  EXPECT_EQ(qorv[header_size], '\0');  // every stream begins with a 0 byte
  Member_trailer trailer;
  std::copy_n(qorv.end() - trailer_size, trailer_size, trailer.bytes);
  EXPECT_EQ(trailer.crc(), 0u);
  EXPECT_EQ(trailer.data_size(), 0u);
  EXPECT_EQ(trailer.member_size(), uint64_t(min_member_size));
}

TEST(FastEncoder, SameInputSameBytes) {
  const std::string data = mixed_data();
  const std::string first = compress_fast(data);
  EXPECT_TRUE(compress_fast(data) == first);

  // From a pipe fed in odd-sized pieces the window fills the same way.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::thread writer([&] {
    for (size_t done = 0; done < data.size();) {
      const size_t piece = std::min<size_t>(data.size() - done, 4093 + done % 7919);
      if (write_fully(pipe_fds[1], reinterpret_cast<const uint8_t*>(data.data() + done), int(piece)) !=
          int(piece))
        break;
      done += piece;
    }
    close(pipe_fds[1]);
  });
  const std::string from_pipe = compress_fd(pipe_fds[0], no_member_limit);
  writer.join();
  close(pipe_fds[0]);
  EXPECT_TRUE(from_pipe == first);
}

// Splits a file into its members: a member ends where a trailer's member
// size field matches the bytes since the member's start.
std::vector<std::string> split_members(const std::string& qorv) {
  std::vector<std::string> members;
  size_t offset = 0;
  for (size_t end = offset + min_member_size; end <= qorv.size(); ++end) {
    Member_trailer trailer;
    std::copy_n(qorv.begin() + std::ptrdiff_t(end - trailer_size), trailer_size, trailer.bytes);
    if (trailer.member_size() != end - offset) continue;
    members.push_back(qorv.substr(offset, end - offset));
    offset = end;
    end = offset + min_member_size - 1;
  }
  return members;
}

TEST(FastEncoder, MemberSizeLimit) {
  const std::string data = word_text(150000, 4) + random_bytes(50000, 8) + word_text(60000, 5);
  const uint64_t limit = 20000;
  const std::string qorv = compress_fast(data, limit);

  const Decoded own = decode_file(qorv);
  EXPECT_GT(own.results.size(), 3u);
  EXPECT_EQ(std::count(own.results.begin(), own.results.end(), int(decode_ok)),
            std::ptrdiff_t(own.results.size()));
  EXPECT_TRUE(own.data == data);
  std::string independent;
  ASSERT_TRUE(independent_decode(qorv, independent));
  EXPECT_TRUE(independent == data);

  // Each member stops at the first packet past the limit minus 36 bytes,
  // which leaves room for the marker and the trailer; each starts afresh,
  // with a dictionary no larger than the data left.
  const std::vector<std::string> members = split_members(qorv);
  ASSERT_EQ(members.size(), own.results.size());
  size_t data_before = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string& m = members[i];
    EXPECT_LE(m.size(), limit) << i;
    if (i + 1 < members.size()) {
      EXPECT_GT(m.size(), limit - min_member_size) << i;
    }
    EXPECT_EQ(uint8_t(m[5]), expected_dict_byte(data.size() - data_before)) << i;
    EXPECT_EQ(decode_file(m).results, std::vector<int>{decode_ok}) << i;
    Member_trailer trailer;
    std::copy_n(m.end() - trailer_size, trailer_size, trailer.bytes);
    data_before += trailer.data_size();
  }
  EXPECT_EQ(data_before, data.size());
}

// What the compress procedure does when a volume is full.
TEST(FastEncoder, OutputMovesToANewVolumeBetweenMembers) {
  const std::string data = word_text(100000, 6);
  Temp_file input(data), first_volume, second_volume;
  const int in = input.open_for_reading();
  const int first = first_volume.open_for_writing();
  const int second = second_volume.open_for_writing();
  {
    FLZ_encoder encoder(in, first);
    EXPECT_TRUE(encoder.compress_member(10000));
    encoder.set_output_fd(second);
    encoder.start_next_member();
    EXPECT_TRUE(encoder.compress_member(no_member_limit));
    EXPECT_TRUE(encoder.data_finished());
  }
  close(in);
  close(first);
  close(second);
  const Decoded one = decode_file(first_volume.read()), two = decode_file(second_volume.read());
  EXPECT_EQ(one.results, std::vector<int>{decode_ok});
  EXPECT_EQ(two.results, std::vector<int>{decode_ok});
  EXPECT_GT(one.data.size(), 0u);
  EXPECT_TRUE(one.data + two.data == data);
}

TEST(FastEncoder, CompressesOnlyAtAMemberStart) {
  Temp_file input(word_text(1000)), output;
  const int in = input.open_for_reading();
  const int out = output.open_for_writing();
  {
    FLZ_encoder encoder(in, out);
    EXPECT_TRUE(encoder.compress_member(no_member_limit));
    const uint64_t size = encoder.member_position();
    EXPECT_FALSE(encoder.compress_member(no_member_limit));
    EXPECT_EQ(encoder.member_position(), size);
  }
  close(in);
  close(out);
  EXPECT_EQ(decode_file(output.read()).results, std::vector<int>{decode_ok});
}

TEST(FastEncoder, WriteErrorIsThrown) {
  Temp_file input(random_bytes(100000));
  const int in = input.open_for_reading();
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  try {
    FLZ_encoder encoder(in, full);
    encoder.compress_member(no_member_limit);
    ADD_FAILURE() << "writing to a full device succeeded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.message, "Write error");
  }
  close(full);
  close(in);
}

}  // namespace
