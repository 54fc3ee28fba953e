#include "normal_encoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "crc32.h"
#include "decode_file.h"
#include "encoder_runs.h"
#include "member_format.h"
#include "packet_writer.h"
#include "test_files.h"

namespace {

struct Encoder_settings {
  const char* name;
  int dict_size;
  int match_length_limit;
  friend void PrintTo(const Encoder_settings& s, std::ostream* os) { *os << s.name; }
};

std::string compress_normal(const std::string& data, const Encoder_settings& settings,
                            uint64_t member_size = no_member_limit) {
  return compress_data(data, member_size,
                       normal_encoder_maker(settings.dict_size, settings.match_length_limit));
}

// An encoder over `data` that writes nowhere, standing at the first byte.
class Encoder_over {
 public:
  Encoder_over(const std::string& data, int dict_size, int match_length_limit)
      : input(data), fd(input.open_for_reading()),
        encoder(std::make_unique<LZ_encoder>(dict_size, match_length_limit, fd, -1)) {}
  ~Encoder_over() {
    encoder.reset();
    close(fd);
  }
  LZ_encoder* operator->() { return encoder.get(); }

  // Enters the positions before `target` into the search structures.
  void enter_until(int target) {
    while (encoder->pos < target) {
      encoder->collect_candidates(nullptr);
      encoder->advance_pos();
    }
  }

 private:
  Temp_file input;
  int fd;
  std::unique_ptr<LZ_encoder> encoder;
};

// Fixed-width records, each a copy of the one before with a field or two
// changed, from two interleaved tables with gaps of a few sizes between
// them: the same handful of distances recurs all the time.
std::string record_tables(size_t size, uint32_t seed = 11) {
  std::string a = random_bytes(40, seed), b = random_bytes(24, seed + 1), out;
  const std::string gaps[] = {"", "|", "||", "#####"};
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    a[(seed >> 8) % a.size()] = char(seed >> 16);
    out += a + gaps[(seed >> 24) % 4];
    if ((seed >> 20) % 3 != 0) b[(seed >> 12) % b.size()] = char(seed >> 4);
    out += b;
  }
  out.resize(size);
  return out;
}

// Copies of one random block with a byte changed every 100 to 250 bytes:
// long matches, all shorter than 273, that run across batch boundaries.
std::string mutated_copies(size_t size, uint32_t seed = 13) {
  const std::string block = random_bytes(3000, seed);
  std::string out = block;
  while (out.size() < size) {
    std::string copy = block;
    for (size_t i = 0; i < copy.size();) {
      seed = seed * 1103515245u + 12345u;
      i += 100 + (seed >> 16) % 151;
      if (i < copy.size()) copy[i] = char(copy[i] ^ (1 + (seed >> 8) % 255));
    }
    out += copy;
  }
  out.resize(size);
  return out;
}

// The dictionary size a member header carries for data_left bytes of input:
// the requested size, lowered to the input when the input is shorter, but
// not below 4 KiB.
uint8_t expected_dict_byte(int dict_size, size_t data_left) {
  return encode_dict_size(uint32_t(std::max<size_t>(min_dict_size, std::min<size_t>(dict_size, data_left))));
}

const Encoder_settings all_settings[] = {
    {"level1", 1 << 20, 5},           {"level2", 3 << 19, 6},          {"level3", 1 << 21, 8},
    {"level4", 3 << 20, 12},          {"level5", 1 << 22, 20},         {"level6", 1 << 23, 36},
    {"level7", 1 << 24, 68},          {"level8", 3 << 23, 132},        {"level9", 1 << 25, 273},
    {"dict_4KiB_limit_5", 4096, 5},   {"dict_4KiB_limit_273", 4096, 273},
    {"dict_5000_limit_36", 5000, 36}, {"dict_5000_limit_273", 5000, 273},
};

struct Named_input {
  const char* name;
  std::string data;
};

const std::vector<Named_input>& round_trip_inputs() {
  static const std::vector<Named_input> inputs = {
      {"empty", ""},
      {"one_byte", "x"},
      {"aa", "aa"},
      {"text_65535", word_text(65535)},
      {"text_65536", word_text(65536)},
      {"text_65537", word_text(65537)},
      {"run", std::string(300000, 'z')},
      {"random", random_bytes(150000)},
      {"text", word_text(250000)},
      {"records", record_tables(200000)},
      {"mutated_copies", mutated_copies(160000)},
  };
  return inputs;
}

class NormalEncoderRoundTrip : public testing::TestWithParam<std::tuple<Encoder_settings, size_t>> {};

TEST_P(NormalEncoderRoundTrip, BothDecodersGiveTheInputBack) {
  const Encoder_settings& settings = std::get<0>(GetParam());
  const std::string& data = round_trip_inputs()[std::get<1>(GetParam())].data;
  expect_one_member_of(compress_normal(data, settings), data, expected_dict_byte(settings.dict_size, data.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NormalEncoderRoundTrip,
    testing::Combine(testing::ValuesIn(all_settings), testing::Range(size_t{0}, round_trip_inputs().size())),
    [](const testing::TestParamInfo<NormalEncoderRoundTrip::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + round_trip_inputs()[std::get<1>(info.param)].name;
    });

// Several members, each far larger than its dictionary, over a window that
// slides many times.
TEST(NormalEncoder, MembersOverSlidingWindow) {
  const std::string data = word_text(700000, 3) + random_bytes(100000, 5) + record_tables(300000) +
                           mutated_copies(300000);
  for (const Encoder_settings settings : {Encoder_settings{"64KiB", 65536, 36}, Encoder_settings{"4KiB", 4096, 273}}) {
    const std::string qorv = compress_normal(data, settings, 100000);
    const Decoded own = decode_file(qorv);
    EXPECT_GE(own.results.size(), 2u) << settings.name;
    EXPECT_TRUE(std::all_of(own.results.begin(), own.results.end(), [](int r) { return r == decode_ok; }));
    EXPECT_TRUE(own.data == data) << settings.name;
    std::string independent;
    ASSERT_TRUE(independent_decode(qorv, independent));
    EXPECT_TRUE(independent == data) << settings.name;
  }
}

// Inputs whose parse follows from the rules alone, written by the test's
// own packet writer.
TEST(NormalEncoder, PacketsOfInputsWithOneBestParse) {
  std::string distinct(256, '\0');
  for (int i = 0; i < 256; ++i) distinct[i] = char(i);
  struct Case {
    const char* name;
    std::string data;
    Encoder_settings settings;
    std::function<void(Packet_writer&)> packets;
  };
  const Case cases[] = {
      {"empty", "", {"", 4096, 36}, [](Packet_writer&) {}},
      {"one byte", "a", {"", 4096, 36}, [](Packet_writer& w) { w.literal('a'); }},
      // No two bytes repeat: nothing but literals.
      {"distinct bytes", distinct, {"", 4096, 36}, [&](Packet_writer& w) { w.literals(distinct); }},
      // A repeat at distance 1 of the longest length is taken at once,
      // whatever the match length limit; the rest, at least the limit, too.
      {"run", std::string(1 + 3 * 273 + 180, 'a'), {"", 4096, 36},
       [](Packet_writer& w) {
         w.literal('a');
         for (int i = 0; i < 3; ++i) w.rep0(273);
         w.rep0(180);
       }},
      // Four literals cost about 36 bits, a match of 4 at distance 4 about 12.
      {"one short match", "abcdabcd", {"", 4096, 36},
       [](Packet_writer& w) {
         w.literals("abcd");
         w.match(3, 4);
       }},
      // A candidate that reaches the limit is extended as far as the data
      // repeats, up to 273 bytes, and taken at once.
      {"match beyond the limit", distinct + distinct + distinct.substr(0, 20), {"", 4096, 5},
       [&](Packet_writer& w) {
         w.literals(distinct);
         w.match(255, 273);
         w.rep0(3);
       }},
  };
  for (const Case& c : cases) {
    Packet_writer w;
    c.packets(w);
    w.marker(end_marker_len);
    ASSERT_TRUE(w.stream_data() == c.data) << c.name;
    EXPECT_TRUE(compress_normal(c.data, c.settings) == w.member(min_dict_size)) << c.name;
  }
}

// Every input byte through the same decisions: run twice (and under
// valgrind, where a decision taken on an uninitialised value fails the run).
TEST(NormalEncoder, SameInputSameBytes) {
  const std::string data = word_text(150000, 5) + record_tables(60000) + mutated_copies(60000) +
                           std::string(30000, '\0') + random_bytes(20000, 9);
  for (const Encoder_settings settings : {Encoder_settings{"4KiB", 4096, 273}, Encoder_settings{"5000", 5000, 12}}) {
    const std::string first = compress_normal(data, settings, 50000);
    EXPECT_TRUE(compress_normal(data, settings, 50000) == first) << settings.name;
    std::string independent;
    ASSERT_TRUE(independent_decode(first, independent));
    EXPECT_TRUE(independent == data) << settings.name;
  }
}

// What a search at p must list, from the bytes alone: the latest positions
// with p's two- and three-byte keys (the head tables keep one position per
// key, so a key shared with other bytes hides older ones), then, for each
// length beyond those, the closest position in the dictionary that repeats
// at least that many bytes.
class Search_model {
 public:
  Search_model(const std::string& data, int dict_size, int match_length_limit)
      : data(data), dict_size(dict_size), match_length_limit(match_length_limit),
        latest2(1024, -1), latest3(65536, -1) {}

  std::vector<Match_candidate> search(int p, bool listing) {
    std::vector<Match_candidate> found;
    const int avail = int(data.size()) - p;
    if (avail <= 3) return found;
    const int len_limit = std::min(match_length_limit, avail);
    const int oldest = std::max(0, p - dict_size);
    const uint32_t t = crc_table[byte(p)] ^ byte(p + 1);
    const uint32_t key2 = t & 0x3FF, key3 = (t ^ (byte(p + 2) << 8)) & 0xFFFF;
    const int q2 = latest2[key2], q3 = latest3[key3];
    latest2[key2] = latest3[key3] = p;
    if (!listing) return found;

    int maxlen = 3;
    if (q2 >= oldest && byte(q2) == byte(p)) found.push_back({uint32_t(p - q2 - 1), 2});
    if (q3 != q2 && q3 >= oldest && byte(q3) == byte(p)) found.push_back({uint32_t(p - q3 - 1), 3});
    if (!found.empty()) {
      Match_candidate& last = found.back();
      last.length = common_length(p, p - int(last.dis) - 1, len_limit);
      if (last.length == len_limit) return found;
      maxlen = std::max(last.length, 3);
    }
    for (int q = p - 1; q >= oldest; --q) {
      const int len = common_length(p, q, len_limit);
      if (len <= maxlen) continue;
      found.push_back({uint32_t(p - q - 1), len});
      if (len == len_limit) break;
      maxlen = len;
    }
    return found;
  }

 private:
  uint32_t byte(int i) const { return uint8_t(data[i]); }
  int common_length(int p, int q, int limit) const {
    int len = 0;
    while (len < limit && data[p + len] == data[q + len]) ++len;
    return len;
  }

  const std::string& data;
  int dict_size;
  int match_length_limit;
  std::vector<int> latest2, latest3;
};

// Bytes from a four-letter alphabet, with a six-byte mark from outside it
// planted at 100, 4096 bytes after that, and 4097 bytes after that again.
std::string planted_marks(int size) {
  std::string s = random_bytes(size_t(size), 21);
  for (char& c : s) c = char('a' + (uint8_t(c) & 3));
  for (const int at : {100, 100 + 4096, 100 + 4096 + 4097}) s.replace(size_t(at), 6, "UVWXYZ");
  return s;
}

TEST(NormalEncoderSearch, ListsWhatTheBytesGive) {
  struct Case {
    const char* name;
    std::string data;
    int dict_size;
    int match_length_limit;
    bool planted;
  };
  const Case cases[] = {
      {"four letters, longest limit", planted_marks(12000), 4096, 273, true},
      {"four letters, limit 5", planted_marks(12000), 4096, 5, true},
      {"text", word_text(12000, 4), 4096, 273, false},
      {"records", record_tables(10000), 65536, 273, false},
      {"runs", std::string(300, 'a') + word_text(500) + std::string(700, 'a') + "ab", 4096, 36, false},
  };
  for (const Case& c : cases) {
    Encoder_over encoder(c.data, c.dict_size, c.match_length_limit);
    Search_model model(c.data, c.dict_size, c.match_length_limit);
    Match_candidate out[max_match_len + 1];
    int mismatches = 0;
    for (int p = 0; p < int(c.data.size()); ++p) {
      // Every third search lists nothing; the structures must not care.
      const bool listing = p % 3 != 1;
      const int count = encoder->collect_candidates(listing ? out : nullptr);
      const std::vector<Match_candidate> expected = model.search(p, listing);
      bool same = count == int(expected.size());
      for (int i = 0; same && i < count; ++i)
        same = out[i].dis == expected[i].dis && out[i].length == expected[i].length;
      if (!same && ++mismatches <= 3) ADD_FAILURE() << c.name << ": search at " << p << " differs";
      // The mark 4096 bytes back is inside the dictionary, 4097 back is not.
      if (c.planted && p == 100 + 4096) {
        EXPECT_TRUE(count > 0 && out[0].dis == 4095 && out[count - 1].length >= std::min(6, c.match_length_limit))
            << c.name;
      }
      if (c.planted && p == 100 + 4096 + 4097 && listing) {
        EXPECT_TRUE(std::none_of(out, out + count, [](const Match_candidate& m) { return m.length >= 5; }))
            << c.name;
      }
      encoder->advance_pos();
    }
  }
}

TEST(NormalEncoderParse, TraceBackSplitsCombinations) {
  using S = Parse_step;
  struct Step {
    int index, code, prev_index, prev_index2;
  };
  struct Packet {
    int length, code;
  };
  struct Case {
    const char* name;
    int end;
    std::vector<Step> graph;  // the steps on the cheapest path
    std::vector<Packet> packets;
  };
  const Case cases[] = {
      {"single steps",
       6,
       {{1, -1, 0, S::single_step}, {2, 0, 1, S::single_step}, {6, 9, 2, S::single_step}},
       {{1, -1}, {1, 0}, {4, 9}}},
      {"one packet", 5, {{5, 2, 0, S::single_step}}, {{5, 2}}},
      // Literal at 1, then rep0 from 2 to 4.
      {"dual step", 4, {{1, 7, 0, S::single_step}, {4, 0, 2, S::dual_step}}, {{1, 7}, {1, -1}, {2, 0}}},
      // A match from 4 to 7, a literal at 7, rep0 from 8 to 10; before it a
      // literal and a dual step.
      {"triple step",
       10,
       {{1, -1, 0, S::single_step}, {4, 0, 2, S::dual_step}, {10, 9, 8, 4}},
       {{1, -1}, {1, -1}, {2, 0}, {3, 9}, {1, -1}, {2, 0}}},
      {"triple step first", 7, {{7, 1, 5, 0}}, {{4, 1}, {1, -1}, {2, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<Parse_step> steps(size_t(c.end + 1));
    // Steps off the path hold leftovers that must not matter.
    for (Parse_step& s : steps) s.cost = s.code = s.prev_index = s.prev_index2 = 12345;
    for (const Step& s : c.graph) {
      steps[size_t(s.index)].code = s.code;
      steps[size_t(s.index)].prev_index = s.prev_index;
      steps[size_t(s.index)].prev_index2 = s.prev_index2;
    }
    LZ_encoder::trace_back(steps.data(), c.end);
    std::vector<Packet> packets;
    for (int i = 0; i < c.end; i += std::max(steps[size_t(i)].cost, 1))
      packets.push_back({steps[size_t(i)].cost, steps[size_t(i)].code});
    ASSERT_EQ(packets.size(), c.packets.size()) << c.name;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].length, c.packets[i].length) << c.name << ", packet " << i;
      EXPECT_EQ(packets[i].code, c.packets[i].code) << c.name << ", packet " << i;
    }
  }
}

// The distinct bytes 0 to 255, then the first 8 of them, a filler whose byte
// pairs occur nowhere else, and the first 40 again.
std::string rep_against_longer_match() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[size_t(i)] = char(i);
  std::string filler;
  for (int i = 0; i < 30; ++i) filler += char(100 + 5 * i);
  return s + s.substr(0, 8) + filler + s.substr(0, 40);
}

TEST(NormalEncoderParse, LongRepeatOrMatchIsTakenAtOnce) {
  const std::string data = rep_against_longer_match();
  const int start = 256 + 8 + 30;
  Encoder_over encoder(data, 4096, 5);
  encoder.enter_until(start);
  // rep0 points at the copy of 8 bytes; 40 bytes match at distance `start`.
  const int reps[rep_distances] = {start - 256 - 1, 0, 0, 0};
  ASSERT_EQ(encoder->plan_steps(reps, 7), 8);
  EXPECT_EQ(encoder->planned_steps()[0].cost, 8);
  EXPECT_EQ(encoder->planned_steps()[0].code, 0);
  EXPECT_EQ(encoder->pos, start + 8);
  // The new match is still there for the next call, extended beyond the
  // limit to the end of the data.
  ASSERT_EQ(encoder->plan_steps(reps, 7), 32);
  EXPECT_EQ(encoder->planned_steps()[0].cost, 32);
  EXPECT_EQ(encoder->planned_steps()[0].code, start - 1 + new_match_code_base);
  EXPECT_EQ(encoder->pos, int(data.size()));
}

struct Member_span {
  size_t offset;
  Member_trailer trailer;
};

// The members of a file, found from its end through their trailers.
std::vector<Member_span> members_of(const std::string& qorv) {
  std::vector<Member_span> members;
  for (size_t end = qorv.size(); end > 0;) {
    Member_span m;
    std::copy_n(qorv.begin() + long(end - trailer_size), trailer_size, m.trailer.bytes);
    if (m.trailer.member_size() < min_member_size || m.trailer.member_size() > end) return {};
    end -= m.trailer.member_size();
    m.offset = end;
    members.insert(members.begin(), m);
  }
  return members;
}

TEST(NormalEncoder, MemberSizeLimitEndsMembersAtTheFirstPacketPastIt) {
  const std::string data = word_text(120000, 8) + record_tables(60000);
  const Encoder_settings settings{"", 65536, 36};
  const std::string whole = compress_normal(data, settings);
  for (const uint64_t limit : {uint64_t{3000}, uint64_t{8000}}) {
    const std::string qorv = compress_normal(data, settings, limit);
    const std::vector<Member_span> members = members_of(qorv);
    ASSERT_GT(members.size(), 2u) << limit;
    uint64_t data_start = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      const Member_span& m = members[i];
      EXPECT_EQ(uint8_t(qorv[m.offset + 5]), expected_dict_byte(settings.dict_size, data.size() - data_start))
          << limit << ", member " << i;
      data_start += m.trailer.data_size();
      if (i + 1 == members.size()) break;
      // Coding stopped once the member had reached limit - 36 bytes; what
      // follows is the end marker (4 bytes and more), the 5 bytes of the
      // drain and the trailer. One packet later it would have stopped at
      // the latest.
      EXPECT_GE(m.trailer.member_size(), limit - min_member_size + 4 + 5 + trailer_size) << limit << ", member " << i;
      EXPECT_LE(m.trailer.member_size(), limit + 16) << limit << ", member " << i;
    }
    EXPECT_EQ(data_start, data.size());
    // Up to the cut the first member holds the packets of the unlimited run.
    const size_t settled = limit - min_member_size - 16;
    EXPECT_TRUE(qorv.compare(0, settled, whole, 0, settled) == 0) << limit;

    // Each member decodes on its own, and the next one starts right after
    // the last byte coded.
    const Decoded own = decode_file(qorv);
    EXPECT_EQ(own.results, std::vector<int>(members.size(), decode_ok));
    EXPECT_TRUE(own.data == data) << limit;
    std::string independent;
    ASSERT_TRUE(independent_decode(qorv, independent));
    EXPECT_TRUE(independent == data) << limit;
  }
}

TEST(NormalEncoder, CodesOnlyRightAfterAMemberStart) {
  Encoder_over encoder(word_text(30000), 4096, 36);
  ASSERT_TRUE(encoder->compress_member(1000));
  ASSERT_FALSE(encoder->data_finished());
  const uint64_t member_size = encoder->member_position();
  EXPECT_FALSE(encoder->compress_member(1000));
  EXPECT_EQ(encoder->member_position(), member_size);
  encoder->start_next_member();
  EXPECT_TRUE(encoder->compress_member(1000));
}

}  // namespace
