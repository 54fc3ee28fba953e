/*
 * Checks that a dictionary given an expected data size, and so a smaller first buffer, behaves
 * like one built at full size. Both are fed the same literals and copies, flushed, then compared
 * by CRC, position and bytes looked back at. Where the descriptor is -1 no output is collected, so
 * the CRC and peeks carry the comparison.
 */
#include "decoder_dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "crc32.h"
#include "memory_file.h"
#include "test_files.h"

namespace {

constexpr uint32_t whole_size = 1 << 20;

// Random literals, then a match from further back than `expected` bytes
// and a long repeat across the first buffer's end, on `dict`.
void decode_past(Decoder_dictionary& dict, const std::string& literals) {
  for (const char c : literals) dict.put_byte(uint8_t(c));
  // Distances count from 0 for the last byte, so after 9000 literals 8999 is the first one.
  ASSERT_TRUE(dict.reaches(uint32_t(literals.size()) - 1));
  dict.copy_block(uint32_t(literals.size()) - 1, 273);
  for (int i = 0; i < 40; ++i) dict.copy_block(700, 273);
  dict.flush();
}

TEST(DecoderDictionary, BufferOfTheExpectedSizeGrowsToTheWholeWhenTheDataPassIt) {
  const std::string literals = random_bytes(9000, 3);
  const Memory_file whole_out, small_out;
  Decoder_dictionary whole(whole_size, whole_out.fd());
  Decoder_dictionary small(whole_size, small_out.fd(), 0, Decoder_dictionary::no_limit, 5000);
  // Below 8192 the 9000 literals alone overrun the buffer, so growth is certain to be exercised.
  EXPECT_LT(small.size(), 8192u);
  decode_past(whole, literals);
  decode_past(small, literals);
  EXPECT_EQ(small.data_position(), whole.data_position());
  EXPECT_EQ(small.crc(), whole.crc());
  EXPECT_TRUE(small_out.contents() == whole_out.contents());
  // 9000 + 273 + 40 * 273 = 20193 bytes were put, so even 20000 back is real data: the literal at
  // index 192.
  for (const uint32_t distance : {0u, 1u, 700u, 9000u, 20000u})
    EXPECT_EQ(small.peek(distance), whole.peek(distance)) << distance;
  EXPECT_EQ(small.reaches(20000), whole.reaches(20000));
  EXPECT_FALSE(small.reaches(whole_size));
}

TEST(DecoderDictionary, GrowsUpToTheWholeAndThenWraps) {
  constexpr uint32_t size = 16384;
  const std::string literals = random_bytes(50000, 6);
  Decoder_dictionary whole(size, -1);
  Decoder_dictionary small(size, -1, 0, Decoder_dictionary::no_limit, 100);
  for (Decoder_dictionary* dict : {&whole, &small}) {
    // 50000 is 3 * 16384 + 848, so the full-size buffer wraps three times.
    for (const char c : literals) dict->put_byte(uint8_t(c));
    dict->copy_block(size - 1, 200);
    dict->flush();
  }
  EXPECT_EQ(small.size(), size);
  EXPECT_EQ(small.crc(), whole.crc());
  for (const uint32_t distance : {0u, 5000u, size - 1})
    EXPECT_EQ(small.peek(distance), whole.peek(distance)) << distance;
  EXPECT_TRUE(small.reaches(size - 1));
  // A distance equal to the size is one past the oldest byte held.
  EXPECT_FALSE(small.reaches(size));
}

TEST(DecoderDictionary, DataOfTheExpectedSizeKeepTheBufferSmall) {
  const std::string data = random_bytes(10000, 4);
  Decoder_dictionary dict(whole_size, -1, 0, Decoder_dictionary::no_limit, data.size());
  for (const char c : data) dict.put_byte(uint8_t(c));
  dict.flush();
  EXPECT_LT(dict.size(), whole_size);
  EXPECT_EQ(dict.crc(), crc32_of(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(dict.peek(uint32_t(data.size()) - 1), uint8_t(data[0]));
}

TEST(DecoderDictionary, CopyBeforeTheGrowthGrowsByItself) {
  const std::string literals = random_bytes(9000, 5);
  Decoder_dictionary source(whole_size, -1, 0, Decoder_dictionary::no_limit, 3000);
  for (size_t i = 0; i < 2000; ++i) source.put_byte(uint8_t(literals[i]));
  Decoder_dictionary copy(source);
  for (Decoder_dictionary* dict : {&source, &copy}) {
    for (size_t i = 2000; i < literals.size(); ++i) dict->put_byte(uint8_t(literals[i]));
    // Reaches back to index 9000 - 1 - 8500 = 499, a byte put before the copy was made, so both
    // objects must have kept their early history through growth.
    dict->copy_block(8500, 100);
    dict->flush();
  }
  Decoder_dictionary whole(whole_size, -1);
  for (const char c : literals) whole.put_byte(uint8_t(c));
  whole.copy_block(8500, 100);
  whole.flush();
  EXPECT_EQ(source.crc(), whole.crc());
  EXPECT_EQ(copy.crc(), whole.crc());
}

}  // namespace
