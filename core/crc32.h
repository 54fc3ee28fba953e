// The standard reflected CRC-32 (polynomial 0xEDB88320). The register starts
// at all ones and is stored inverted; every CRC of the system uses this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t crc_initial = 0xFFFFFFFFu;

constexpr std::array<uint32_t, 256> init_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t v = n;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    table[n] = v;
  }
  return table;
}

// Built at compile time, so it is ready before any static initialiser runs.
inline constexpr std::array<uint32_t, 256> crc_table = init_crc_table();

inline uint32_t crc32_update(uint32_t crc, uint8_t byte) {
  return crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, size_t size);

// CRC-32 of a whole buffer, as stored in a trailer.
inline uint32_t crc32_of(const uint8_t* buffer, size_t size) {
  return crc32_update(crc_initial, buffer, size) ^ crc_initial;
}
