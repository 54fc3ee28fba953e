#include "range_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// A source whose window never ends, for single bits decoded without a
// normalisation (range at 2^24 or more reads no byte).
struct Fixed_state_source {
  uint32_t code;
  uint32_t range;
  uint8_t bytes[8] = {};
  void window(const uint8_t*& next, const uint8_t*& safe_end) {
    next = bytes;
    safe_end = bytes + sizeof bytes;
  }
  void consumed_to(const uint8_t*) {}
};

struct Bit_outcome {
  uint32_t bit, code, range, probability;
  bool operator==(const Bit_outcome&) const = default;
};

template <bool unbranched>
Bit_outcome decode_one(uint32_t code, uint32_t range, uint32_t probability) {
  Fixed_state_source source{code, range};
  Adaptive_bit model{probability};
  Range_decoder rd(source);
  const uint32_t bit = unbranched ? rd.decode_bit_unbranched(model) : uint32_t(rd.decode_bit(model));
  rd.sync();
  return {bit, source.code, source.range, model.probability};
}

// The tree bits decode without a branch on the bit; they must give the
// same bit, coder state and model update as the plain decode, for every
// probability a model can reach and codes on either side of the bound.
TEST(RangeDecoder, UnbranchedBitMatchesThePlainDecode) {
  const uint32_t min_probability = 31, max_probability = bit_model_total - 31;
  for (const uint32_t range : {0x01000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    for (uint32_t p = min_probability; p <= max_probability; ++p) {
      const uint32_t bound = (range >> bit_model_bits) * p;
      for (const uint32_t code : {0u, bound - 1, bound, range - 1}) {
        SCOPED_TRACE(testing::Message() << "range " << range << " p " << p << " code " << code);
        ASSERT_EQ(decode_one<true>(code, range, p), decode_one<false>(code, range, p));
      }
    }
  }
}

// A window over a whole byte stream.
struct Stream_source {
  uint32_t code = 0;
  uint32_t range = 0;
  std::vector<uint8_t> bytes;
  void window(const uint8_t*& next, const uint8_t*& safe_end) {
    next = bytes.data();
    safe_end = bytes.data() + bytes.size();
  }
  bool advance(const uint8_t*&, const uint8_t*&) { return false; }
  void consumed_to(const uint8_t*) {}
};

struct Tree_run {
  std::vector<uint32_t> symbols;
  std::vector<uint32_t> probabilities;
  uint32_t code, range;
  bool operator==(const Tree_run&) const = default;
};

// Decodes `count` symbols with `decode(rd, probs, random)` from the same
// pseudo-random bytes and starting probabilities.
template <class Decode>
Tree_run decode_symbols(size_t models, int count, uint32_t seed, Decode decode) {
  std::mt19937 random(seed);
  Stream_source source;
  source.bytes.resize(size_t(count) * 8 + 16);
  for (uint8_t& byte : source.bytes) byte = uint8_t(random());
  std::vector<Adaptive_bit> probs(models);
  for (Adaptive_bit& bit : probs) bit.probability = 31 + random() % (bit_model_total - 61);
  Range_decoder rd(source);
  rd.load();
  Tree_run run;
  for (int k = 0; k < count; ++k) run.symbols.push_back(decode(rd, probs.data(), random));
  rd.sync();
  for (const Adaptive_bit& bit : probs) run.probabilities.push_back(bit.probability);
  run.code = source.code;
  run.range = source.range;
  return run;
}

using Stream_decoder = Range_decoder<Stream_source>;

template <int bits>
Tree_run tree_symbols(uint32_t seed, bool plain) {
  const auto decode = [plain](Stream_decoder& rd, Adaptive_bit* probs, std::mt19937&) {
    if (!plain) return rd.decode_tree<bits>(probs);
    uint32_t m = 1;
    for (int i = 0; i < bits; ++i) m = (m << 1) | uint32_t(rd.decode_bit(probs[m]));
    return m - (uint32_t{1} << bits);
  };
  return decode_symbols(size_t{1} << bits, 3000, seed, decode);
}

// The plain form: the match byte's bits choose the models until the first
// bit that differs, the plain tree's models after it.
Tree_run matched_literals(uint32_t seed, bool plain) {
  const auto decode = [plain](Stream_decoder& rd, Adaptive_bit* probs, std::mt19937& random) {
    uint32_t match_byte = random() & 0xFF;
    if (!plain) return uint32_t(rd.decode_matched_literal(probs, match_byte));
    uint32_t symbol = 1;
    while (symbol < 0x100) {
      const uint32_t match_bit = (match_byte >> 7) & 1;
      match_byte <<= 1;
      const uint32_t bit = uint32_t(rd.decode_bit(probs[0x100 + (match_bit << 8) + symbol]));
      symbol = (symbol << 1) | bit;
      if (bit != match_bit) {
        while (symbol < 0x100) symbol = (symbol << 1) | uint32_t(rd.decode_bit(probs[symbol]));
      }
    }
    return symbol & 0xFF;
  };
  return decode_symbols(0x300, 3000, seed, decode);
}

// The tree and matched-literal decodes load the models for both values of
// a bit ahead of it; they must give the symbols, models and coder state of
// the plain decode, bit by bit.
TEST(RangeDecoder, TreesDecodeAsThePlainDecodeBitByBit) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    EXPECT_EQ(tree_symbols<8>(seed, false), tree_symbols<8>(seed, true)) << seed;
    EXPECT_EQ(tree_symbols<6>(seed, false), tree_symbols<6>(seed, true)) << seed;
    EXPECT_EQ(tree_symbols<3>(seed, false), tree_symbols<3>(seed, true)) << seed;
    EXPECT_EQ(matched_literals(seed, false), matched_literals(seed, true)) << seed;
  }
}

}  // namespace
