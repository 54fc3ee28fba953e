#include "crc32.h"

#include <bit>
#include <cstring>

#include "crc32_fold.h"

namespace {

// Slicing by 8: slice k maps a byte to its CRC contribution k bytes further
// on, so eight bytes fold in with eight independent lookups. Slice 0 is
// crc_table itself.
constexpr std::array<std::array<uint32_t, 256>, 8> make_slices() {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = crc_table;
  for (int k = 1; k < 8; ++k)
    for (int n = 0; n < 256; ++n)
      slices[k][n] = crc_table[slices[k - 1][n] & 0xFF] ^ (slices[k - 1][n] >> 8);
  return slices;
}

constexpr auto slices = make_slices();

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, size_t size) {
  static_assert(std::endian::native == std::endian::little);
  if (size >= 64 && crc32_fold_available()) {
    const size_t folded = size & ~size_t{15};
    crc = crc32_fold(crc, buffer, folded);
    buffer += folded;
    size -= folded;
  }
  while (size >= 8) {
    uint32_t low, high;
    std::memcpy(&low, buffer, 4);
    std::memcpy(&high, buffer + 4, 4);
    low ^= crc;
    crc = slices[7][low & 0xFF] ^ slices[6][(low >> 8) & 0xFF] ^ slices[5][(low >> 16) & 0xFF] ^
          slices[4][low >> 24] ^ slices[3][high & 0xFF] ^ slices[2][(high >> 8) & 0xFF] ^
          slices[1][(high >> 16) & 0xFF] ^ slices[0][high >> 24];
    buffer += 8;
    size -= 8;
  }
  for (size_t i = 0; i < size; ++i) crc = crc32_update(crc, buffer[i]);
  return crc;
}
