/*
 * Checks the one-byte coding of dictionary sizes, the CRC-32 routines and the byte layout of
 * member headers and trailers. The dictionary tests walk through all 256 byte values, compare
 * decoding with a separately written formula, and then use decoding to judge encoding. The CRC
 * test takes the byte-at-a-time update as the reference for the bulk one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crc32.h"
#include "member_format.h"

namespace {

// The size table straight from the format's definition, written out
// independently of the shift arithmetic in member_format.h.
uint64_t reference_dict_size(int coded) {
  // The low five bits are the exponent, the top three the sixteenths taken off: 0x71 gives
  // exponent 17 and 3 sixteenths, so 131072 * 13 / 16 = 106496. At exponent 12 the fraction is
  // ignored, since a reduced size would fall below the 4096 minimum.
  const int exponent = coded & 31;
  const int sixteenths = coded >> 5;
  const uint64_t base = uint64_t{1} << exponent;
  return exponent == 12 ? base : base * (16 - sixteenths) / 16;
}

TEST(DictSize, DecodeMatchesTableForAllBytes) {
  int valid = 0;
  for (int b = 0; b < 256; ++b) {
    const int exponent = b & 31;
    const bool expect_valid = exponent >= 12 && exponent <= 29;
    EXPECT_EQ(is_valid_dict_size(decode_dict_size(uint8_t(b))), expect_valid) << b;
    if (!expect_valid) continue;
    ++valid;
    EXPECT_EQ(decode_dict_size(uint8_t(b)), reference_dict_size(b)) << b;
  }
  // 18 exponents (12 to 29) times 8 fractions; the eight codes at exponent 12 all count, although
  // they decode alike.
  EXPECT_EQ(valid, 144);
}

TEST(DictSize, EncodeIsSmallestCodableNotBelow) {
  for (int b = 0; b < 256; ++b) {
    const uint32_t size = decode_dict_size(uint8_t(b));
    if (!is_valid_dict_size(size)) continue;
    // A codable size codes to a byte that decodes to itself ...
    EXPECT_EQ(decode_dict_size(encode_dict_size(size)), size) << b;
    // ... and one byte more goes to the next codable size up.
    if (size < max_dict_size) {
      // The request just above a codable size must round up, and the loop below shows that no step
      // was skipped: 4097 has to give 4608, not 5120.
      const uint32_t next = decode_dict_size(encode_dict_size(size + 1));
      EXPECT_GT(next, size);
      for (int c = 0; c < 256; ++c) {
        const uint32_t other = decode_dict_size(uint8_t(c));
        if (is_valid_dict_size(other)) {
          EXPECT_FALSE(other > size && other < next) << size;
        }
      }
    }
  }
}

TEST(DictSize, KnownCodes) {
  struct Case {
    uint32_t wanted;
    uint8_t coded;
    uint32_t decoded;
  };
  // 4097 needs exponent 13 with the largest reduction, 8192 * 9 / 16 = 4608, which is coded as 7
  // << 5 | 13 = 0xED.
  const Case cases[] = {
      {4096, 0x0C, 4096},         {4097, 0xED, 4608},         {65536, 0x10, 65536},
      {100000, 0x71, 106496},     {1048576, 0x14, 1048576},   {1572864, 0x95, 1572864},
      {3145728, 0x96, 3145728},   {25165824, 0x99, 25165824}, {33554432, 0x19, 33554432},
      {536870912, 0x1D, 536870912},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_dict_size(c.wanted), c.coded) << c.wanted;
    EXPECT_EQ(decode_dict_size(c.coded), c.decoded) << c.wanted;
  }
  for (int k = 0; k < 8; ++k) EXPECT_EQ(decode_dict_size(uint8_t(0x0C | k << 5)), 4096u);
  EXPECT_EQ(decode_dict_size(0xFD), 301989888u);
  EXPECT_FALSE(is_valid_dict_size(decode_dict_size(0x1E)));
  EXPECT_FALSE(is_valid_dict_size(decode_dict_size(0x0B)));
}

TEST(Crc32, StandardCheckValues) {
  const char* check = "123456789";
  EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0xCBF43926u);
  EXPECT_EQ(crc32_of(nullptr, 0), 0u);
}

TEST(Crc32, BulkUpdateAgreesWithByteSteps) {
  // Sizes around the 8-byte slices and the 64- and 16-byte folding steps,
  // from several register values.
  std::string data(5000, '\0');
  // i * 7 alone repeats every 256 bytes; the i >> 3 term moves the pattern on by 32 each time, so
  // blocks taken from the wrong place are noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 3));
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (const uint32_t start : {crc_initial, 0u, 0x12345678u}) {
    for (size_t size : {0, 1, 7, 8, 9, 63, 64, 65, 79, 80, 127, 128, 1000, 5000}) {
      uint32_t crc = start;
      for (size_t i = 0; i < size; ++i) crc = crc32_update(crc, bytes[i]);
      // Split the bulk update at an odd offset so unaligned starts are covered.
      const size_t cut = size / 3;
      // The first call's result is the register the second starts from, so the bulk update must
      // hand back the raw register, without a final inversion.
      const uint32_t bulk = crc32_update(crc32_update(start, bytes, cut), bytes + cut, size - cut);
      EXPECT_EQ(bulk, crc) << size;
      EXPECT_EQ(crc32_update(start, bytes, size), crc) << size;
    }
  }
}

TEST(MemberFormat, HeaderAndTrailerFields) {
  Member_header header;
  header.set_magic();
  header.set_dict_size(100000);
  EXPECT_TRUE(header.check());
  EXPECT_EQ(header.dict_size(), 106496u);
  // Byte 4 is the format version; the magic alone is not enough to pass.
  header.bytes[4] = 2;
  EXPECT_FALSE(header.check());

  Member_trailer trailer;
  trailer.set_crc(0x89ABCDEFu);
  trailer.set_data_size(0x0102030405060708ull);
  trailer.set_member_size(36);
  // Fields are little-endian: the CRC starts at byte 0, the data size at 4 and the member size at
  // 12.
  EXPECT_EQ(trailer.bytes[0], 0xEF);
  EXPECT_EQ(trailer.bytes[4], 0x08);
  EXPECT_EQ(trailer.bytes[11], 0x01);
  EXPECT_EQ(trailer.bytes[12], 36);
  EXPECT_EQ(trailer.crc(), 0x89ABCDEFu);
  EXPECT_EQ(trailer.data_size(), 0x0102030405060708ull);
  EXPECT_EQ(trailer.member_size(), 36u);
}

}  // namespace
