// The qorv member layout: a 6-byte header ("QORV", version 1, coded
// dictionary size), an LZMA stream (lc 3, lp 0, pb 2) ending in an
// end-of-stream marker, and a 20-byte little-endian trailer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr uint8_t qorv_magic[4] = {'Q', 'O', 'R', 'V'};
inline constexpr int magic_size = 4;
inline constexpr uint8_t qorv_version = 1;
inline constexpr int header_size = 6;
inline constexpr int trailer_size = 20;
inline constexpr int min_member_size = 36;  // header + empty stream + trailer
inline constexpr uint32_t min_dict_size = 1u << 12;
inline constexpr uint32_t max_dict_size = 1u << 29;

inline constexpr uint32_t decode_dict_size(uint8_t coded) {
  uint32_t size = uint32_t{1} << (coded & 31);
  if (size > min_dict_size) size -= (coded >> 5) * (size >> 4);
  return size;
}

inline constexpr bool is_valid_dict_size(uint32_t size) {
  return size - min_dict_size <= max_dict_size - min_dict_size;
}

// The smallest codable size not below `size` (which must be valid).
inline constexpr uint8_t encode_dict_size(uint32_t size) {
  const int e = std::bit_width(size - 1);
  uint8_t coded = uint8_t(e);
  if (size > min_dict_size) {
    const uint32_t base = uint32_t{1} << e;
    for (uint32_t k = 7; k >= 1; --k)
      if (base - k * (base >> 4) >= size) {
        coded |= uint8_t(k << 5);
        break;
      }
  }
  return coded;
}

static_assert(encode_dict_size(4097) == 0xED && decode_dict_size(0xED) == 4608);
static_assert(decode_dict_size(0x1D) == max_dict_size);

inline uint64_t read_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void write_le(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = uint8_t(v);
}

struct Member_header {
  uint8_t bytes[header_size] = {};

  void set_magic() {
    std::memcpy(bytes, qorv_magic, magic_size);
    bytes[4] = qorv_version;
  }
  bool check_magic() const { return std::memcmp(bytes, qorv_magic, magic_size) == 0; }
  // Whether the first `size` bytes (at most 4) agree with the magic.
  bool check_prefix(int size) const {
    for (int i = 0; i < size && i < magic_size; ++i)
      if (bytes[i] != qorv_magic[i]) return false;
    return true;
  }
  // How many of the four magic bytes stand in their place.
  int magic_bytes_in_place() const {
    int count = 0;
    for (int i = 0; i < magic_size; ++i) count += bytes[i] == qorv_magic[i];
    return count;
  }
  uint8_t version() const { return bytes[4]; }
  bool check_version() const { return version() == qorv_version; }
  uint32_t dict_size() const { return decode_dict_size(bytes[5]); }
  bool check_dict_size() const { return is_valid_dict_size(dict_size()); }
  void set_dict_size(uint32_t size) { bytes[5] = encode_dict_size(size); }
  bool check(bool ignore_bad_dict = false) const {
    return check_magic() && check_version() && (ignore_bad_dict || check_dict_size());
  }
};

struct Member_trailer {
  uint8_t bytes[trailer_size] = {};

  uint32_t crc() const { return uint32_t(read_le(bytes, 4)); }
  void set_crc(uint32_t crc) { write_le(bytes, crc, 4); }
  uint64_t data_size() const { return read_le(bytes + 4, 8); }
  void set_data_size(uint64_t size) { write_le(bytes + 4, size, 8); }
  uint64_t member_size() const { return read_le(bytes + 12, 8); }
  void set_member_size(uint64_t size) { write_le(bytes + 12, size, 8); }
};
