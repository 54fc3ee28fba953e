#include "range_encoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "range_decoder.h"
#include "test_files.h"

namespace {

// The same arithmetic coder written the simplest way: the output is one big
// number whose bytes are all kept, so a carry simply walks back through
// them.
struct Reference_coder {
  // Returns whether the interval was shifted by a byte.
  bool bit(uint32_t probability, int b) {
    const uint32_t bound = (range >> bit_model_bits) * probability;
    if (b == 0) {
      range = bound;
    } else {
      low += bound;
      range -= bound;
    }
    if (low >> 32) carry();
    if (range > 0x00FFFFFFu) return false;
    range <<= 8;
    out.push_back(uint8_t(low >> 24));
    low = (low & 0x00FFFFFFu) << 8;
    return true;
  }
  // Every byte of the interval, as the coder's drain emits them.
  std::string finish() {
    for (int i = 0; i < 4; ++i) {
      out.push_back(char(low >> 24));
      low = (low & 0x00FFFFFFu) << 8;
    }
    return out;
  }
  void carry() {
    low &= 0xFFFFFFFFu;
    size_t i = out.size() - 1;
    for (; uint8_t(out[i]) == 0xFF; --i) out[i] = 0;
    ++out[i];
    longest_carried_ff_run = std::max(longest_carried_ff_run, out.size() - 1 - i);
  }

  std::string out{'\0'};  // no carry can reach the first byte
  uint64_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  size_t longest_carried_ff_run = 0;
};

TEST(RangeEncoder, CarryThroughPendingFFBytes) {
  Temp_file output;
  const int fd = output.open_for_writing();
  Reference_coder reference;
  {
    File_range_encoder coder(fd);
    coder.start_member(4096);
    uint32_t seed = 5;
    const auto code = [&](int (*choose)(int64_t, uint32_t), int64_t& target) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t probability = 1 + (seed >> 8) % 2047;
      const uint32_t bound = (reference.range >> bit_model_bits) * probability;
      const int b = choose(target, bound);
      if (b) target -= int64_t(bound);
      Adaptive_bit p{probability};
      coder.put_bit(p, b);
      if (reference.bit(probability, b)) target *= 256;
    };
    // Bits are chosen to keep a point of the interval just above its low
    // end, so that the low end's bytes become 0xFF after 0xFF, then to pass
    // that point, which carries through them all.
    const auto stay_below = [](int64_t target, uint32_t bound) { return int(target >= int64_t(bound)); };
    const auto pass = [](int64_t, uint32_t) { return 1; };
    const auto random_bit = [](int64_t target, uint32_t) { return int(target & 1); };
    for (int cycle = 0; cycle < 30; ++cycle) {
      int64_t target = reference.range / 2;
      for (int i = 0; i < 40 * cycle; ++i) code(stay_below, target);
      while (target >= 0) code(pass, target);
      for (int i = 0; i < 200; ++i) {
        int64_t noise = seed >> 3;
        code(random_bit, noise);
      }
    }
    coder.drain();
    coder.flush();
  }
  close(fd);
  const std::string expected = reference.finish();
  EXPECT_GT(reference.longest_carried_ff_run, 50u);  // the case is really there
  const std::string written = output.read();
  EXPECT_EQ(written.substr(0, header_size), std::string("QORV\x01\x0C", header_size));
  EXPECT_TRUE(written.substr(header_size) == expected);
}

TEST(RangeEncoder, DecoderReadsBackEveryKindOfSymbol) {
  Temp_file output;
  const int out = output.open_for_writing();
  Lzma_models models;
  uint32_t seed = 1;
  const auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  struct Symbols {
    uint32_t direct, tree, reverse, length, literal, match_byte;
  };
  std::vector<Symbols> sent;
  {
    File_range_encoder coder(out);
    coder.start_member(65536);
    EXPECT_EQ(coder.member_position(), uint64_t(header_size));
    for (int i = 0; i < 20000; ++i) {
      const Symbols s{next(1u << 26), next(64), next(16), 2 + next(272), next(256), next(256)};
      sent.push_back(s);
      coder.put_direct_bits(s.direct, 26);
      coder.put_tree(models.slot_probs[1], 6, s.tree);
      coder.put_reverse_tree(models.align_probs, 4, s.reverse);
      coder.put_length(models.match_length_probs, int(s.length), i & 3);
      coder.put_matched_literal(models.literal_probs[2], uint8_t(s.literal), s.match_byte);
    }
    coder.drain();
    coder.flush();
    EXPECT_EQ(coder.member_position(), uint64_t(output.read().size()));
  }
  close(out);

  const int in = output.open_for_reading();
  File_range_decoder source(in);
  uint8_t header[header_size];
  ASSERT_EQ(source.read_data(header, header_size), header_size);
  Range_decoder decoder(source);
  decoder.load();
  Lzma_models decoded;
  for (size_t i = 0; i < sent.size(); ++i) {
    const Symbols& s = sent[i];
    ASSERT_TRUE(decoder.start_packet()) << i;
    ASSERT_EQ(decoder.decode_direct_bits(26), s.direct) << i;
    ASSERT_EQ(decoder.decode_tree<6>(decoded.slot_probs[1]), s.tree) << i;
    ASSERT_EQ(decoder.decode_reverse_tree(decoded.align_probs, 4), s.reverse) << i;
    ASSERT_EQ(decoder.decode_length(decoded.match_length_probs, int(i & 3)) + 2, s.length) << i;
    ASSERT_EQ(decoder.decode_matched_literal(decoded.literal_probs[2], s.match_byte), s.literal) << i;
  }
  close(in);
}

}  // namespace
