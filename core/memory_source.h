// Memory_source is the byte source of Range_decoder over a member held
// whole in memory: a byte at or past the end reads as 0xFF and leaves the
// position where it is. The last bytes are read from a copy padded with
// 0xFF, so that no packet's read is checked against the end. A position
// limit ends the input early: at the first packet boundary at or past it,
// the packet loop finds no input left, at no cost per packet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "range_decoder.h"

class Memory_source {
 public:
  Memory_source(const uint8_t* data, int size, int pos) : data(data), size(size), pos(pos) {}

  int position() const { return pos; }
  int end() const { return size; }
  const uint8_t* bytes() const { return data; }
  // No packet starts at or past `limit` (unsigned) until the next call.
  void set_limit(uint32_t limit) { stop = int(std::min<uint32_t>(limit, uint32_t(size))); }
  // Reads `other` from here on: a buffer of the same size holding the same
  // bytes at the positions still to be read.
  void read_from(const uint8_t* other) { data = other; }
  // The range coder's code, which is 0 at the end of a stream ended cleanly.
  uint32_t final_code() const { return code; }
  // Takes `count` bytes unread by the range coder, as many as there are.
  void skip(int count) { pos = std::min(pos + count, size); }

  // The byte source of Range_decoder.
  void window(const uint8_t*& next, const uint8_t*& safe_end) {
    // A member shorter than its header leaves nothing to read.
    const int left = std::max(size - pos, 0);
    in_tail = left <= limit;
    if (!in_tail) {
      next = data + pos;
      safe_end = data + std::min(size - limit, stop);
      return;
    }
    std::memcpy(tail, data + pos, size_t(left));
    std::fill(tail + left, tail + sizeof tail, uint8_t{0xFF});
    tail_origin = pos;
    tail_left = left;
    next = tail;
    safe_end = tail + std::max(stop - pos, 0);
  }
  bool advance(const uint8_t*& next, const uint8_t*& safe_end) {
    consumed_to(next);
    window(next, safe_end);
    return pos < stop;
  }
  void consumed_to(const uint8_t* next) { pos = position_of(next); }
  int position_of(const uint8_t* next) const {
    return in_tail ? tail_origin + std::min(int(next - tail), tail_left) : int(next - data);
  }

 private:
  template <class Source>
  friend class Range_decoder;
  static constexpr int limit = File_range_decoder::packet_input_limit;

  const uint8_t* data;
  int size;
  int pos;
  int stop = size;  // the end, or the limit when it is smaller
  uint32_t code = 0;
  uint32_t range = 0xFFFFFFFFu;
  // A packet starting in the last `limit` bytes reads at most `limit` more.
  bool in_tail = false;
  int tail_origin = 0;
  int tail_left = 0;
  uint8_t tail[2 * limit];
};
