#include "decoder_dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t dict_size = 64;

void put(Decoder_dictionary& d, int count, uint8_t seed) {
  for (int i = 0; i < count; ++i) d.put_byte(uint8_t(seed + i * 7));
}

// Everything a decoder can read back: the used bytes, the previous byte,
// the position and the CRC.
void expect_same(const Decoder_dictionary& a, const Decoder_dictionary& b) {
  ASSERT_EQ(a.data_position(), b.data_position());
  EXPECT_EQ(a.crc(), b.crc());
  EXPECT_EQ(a.previous_byte(), b.previous_byte());
  const uint64_t used = std::min<uint64_t>(dict_size, a.data_position());
  for (uint32_t distance = 0; distance < used; ++distance)
    EXPECT_EQ(a.peek(distance), b.peek(distance)) << distance;
  EXPECT_EQ(a.reaches(uint32_t(used)), b.reaches(uint32_t(used)));
}

// A copy that decoded on and was rewound is the master again, whether it
// stopped short of the buffer's end, crossed it, or went round it whole;
// and it goes on as the master does.
TEST(DecoderDictionary, RewoundCopyIsTheMasterAgain) {
  for (const int before : {0, 1, 30, 63, 64, 100, 150}) {
    Decoder_dictionary master(dict_size, -1);
    put(master, before, 3);
    master.flush();
    Decoder_dictionary trial(master);
    for (const int after : {0, 1, 20, 40, 63, 64, 65, 130, 5}) {
      put(trial, after, uint8_t(after + 50));
      trial.flush();
      trial.rewind_to(master);
      SCOPED_TRACE(testing::Message() << before << " then " << after);
      expect_same(trial, master);
    }
    Decoder_dictionary fresh_copy(master);
    put(trial, 90, 9);
    put(fresh_copy, 90, 9);
    trial.flush();
    fresh_copy.flush();
    expect_same(trial, fresh_copy);
  }
}

}  // namespace
