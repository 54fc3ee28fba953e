// Matchfinder_base is the compressor's input window: one contiguous buffer
// holding the history the encoders may refer to plus the look-ahead read
// from the input source, and the hash heads and per-position links in
// which the encoders record where byte sequences occurred.
//
// Invariants: 0 <= pos <= stream_pos <= buffer_capacity; the byte at index i
// of buffer has data position data_base + i within the current member;
// buffer[pos, stream_pos) is read but not yet coded. A block of a file that
// fits the window is the exception: stream_pos is its end from the start,
// as if it were all read, but its bytes are read a step at a time, always
// far enough ahead of pos for every look-ahead, so that what is coded is
// the same and the window holds no more than coding has reached. Head and link entries
// hold a buffer index plus 1; 0 means empty. The encoders read and write the
// fields directly; how heads and links are searched is their business.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "encoder_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The number of equal bytes at a and b, at most limit. Sixteen bytes a
// step where the processor compares them at once, then words, then bytes.
inline int equal_length(const uint8_t* a, const uint8_t* b, int limit) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= limit; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const unsigned differ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ != 0) return i + std::countr_zero(differ);
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= limit; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + std::countr_zero(x ^ y) / 8;
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

class Matchfinder_base {
 public:
  // May lower dict_size when the whole input fits in the first read. Throws
  // std::bad_alloc, or Error "Read error".
  Matchfinder_base(int keep_before, int dict_size, int keep_after, int window_factor,
                   int small_head_count, int link_factor, Byte_source source);
  ~Matchfinder_base();
  Matchfinder_base(const Matchfinder_base&) = delete;
  Matchfinder_base& operator=(const Matchfinder_base&) = delete;

  // Entries of the 4-byte head table for a dictionary of this size.
  static int four_byte_head_count(int dict_size);

  uint64_t data_position() const { return data_base + uint64_t(pos); }
  bool data_finished() const { return input_ended && pos >= stream_pos; }

  // Reads more input into the free end of the buffer.
  bool refill();
  // Slides the window once pos has reached scan_limit.
  void normalize_pos();
  // Drops the history so that the next member starts at the current byte.
  void discard_history();

  void advance_pos() {
    if (++link_pos > dict_size) link_pos = 0;
    if (++pos >= stop_pos) reach_stop();
  }

  // Once a whole input in memory is in the window, hands back the pages of
  // the bytes too far behind to be read again, a step at a time.
  void release_history() {
    if (history_released && pos - history_checked >= history_step) release_history_pages();
  }

  // Steps back over n positions, so that they are coded again.
  bool rewind(int n) {
    if (n < 0 || pos < n) return false;
    pos -= n;
    link_pos -= n;
    if (link_pos < 0) link_pos += dict_size + 1;
    return true;
  }

  uint64_t data_base = 0;
  uint8_t* buffer = nullptr;
  int32_t* heads = nullptr;
  int32_t* links = nullptr;
  int keep_before;
  int buffer_capacity;
  int dict_size;
  int pos = 0;
  int link_pos = 0;
  int stream_pos = 0;
  int scan_limit = 0;
  uint32_t hash4_mask = 0;
  int small_head_count;
  int head_count = 0;
  int link_count = 0;
  Byte_source source;
  bool input_ended = false;

 private:
  static constexpr int history_step = 1 << 18;
  static constexpr int read_step = 1 << 18;
  // How far ahead of pos the bytes read reach, at least: more than any
  // encoder looks ahead.
  static constexpr int read_ahead = 1 << 16;
  static constexpr int never = 0x7FFFFFFF;

  void size_head_table();
  void release_history_pages();
  // Starts a block that fits the window, reading it as needed; false if
  // the source is not such a block.
  bool start_reading_as_needed();
  void read_next_step();
  void reach_stop();
  void set_stop_pos() { stop_pos = std::min(scan_limit, step_pos); }
  // The bytes in buffer from index 0.
  int bytes_present() const { return step_pos == never ? stream_pos : filled; }

  int stop_pos = 0;      // the next pos at which reach_stop has work
  int filled = 0;        // while read as needed: the bytes read
  int step_pos = never;  // while read as needed: the pos that reads the next step

  bool history_released = false;
  int history_checked = 0;
  void clear_heads();
};
