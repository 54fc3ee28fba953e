#include "range_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
