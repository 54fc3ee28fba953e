// File_range_decoder feeds bytes from a descriptor through a 16384-byte
// buffer and keeps the range coder's (code, range) between members. Between
// calls, buffer[pos, fill) holds the unread input and base_pos + pos counts
// the bytes consumed since the last member start. Past the end of the input
// get_byte returns 0xFF, so a cut stream runs on until the packet loop sees
// the end at the next packet start.
//
// Range_decoder holds the bit primitives over any byte source. The packet
// loop keeps one as a local, so that code, range and the input pointer stay
// in registers instead of being reloaded after every store; sync() hands
// them back to the source. Before each packet, start_packet() makes sure
// that the window [next, safe_end) reaches a whole packet's input, so the
// bits read without a bounds check.
//
// A byte source has public-to-Range_decoder `code` and `range`, and:
//   window(next, safe_end)   the window at the source's current position;
//   advance(next, safe_end)  a new window from `next` on, false when no
//                            input is left for a packet to start with;
//   consumed_to(next)        takes `next` as its position (bytes read past
//                            the input's end do not count);
//   position_of(next)        that position, without taking it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "file_io.h"
#include "lzma_model.h"
#include "progress.h"

class File_range_decoder {
 public:
  static constexpr int buffer_size = 16384;
  // Room for the input of one packet: it reads a byte per decoded bit at
  // most, and a packet decodes no more than 49 bits.
  static constexpr int packet_input_limit = 64;

  explicit File_range_decoder(int fd)
      : buffer(new uint8_t[buffer_size + packet_input_limit]), input_fd(fd) {}
  // The input's first bytes were read from fd already: they are `replay`.
  File_range_decoder(int fd, std::vector<uint8_t> replay) : File_range_decoder(fd) {
    this->replay = std::move(replay);
  }
  ~File_range_decoder() { forget_decode_source(this); }
  File_range_decoder(const File_range_decoder&) = delete;
  File_range_decoder& operator=(const File_range_decoder&) = delete;

  // Reads on behind the unread bytes, which move to the buffer's start.
  // Once the input has ended, the bytes after it read as 0xFF. Kept out of
  // the packet loop, whose registers it would crowd.
  [[gnu::noinline]] bool refill() {
    if (input_ended) return pos < fill;
    const int unread = fill - pos;
    std::memmove(buffer.get(), buffer.get() + pos, size_t(unread));
    base_pos += pos;
    pos = 0;
    const int wanted = buffer_size - unread;
    const int got = read_input(buffer.get() + unread, wanted);
    if (got != wanted && errno != 0) throw Error{"Read error"};
    fill = unread + got;
    input_ended = got < wanted;
    if (input_ended) std::fill_n(buffer.get() + fill, packet_input_limit, uint8_t{0xFF});
    update_decode_progress();
    return pos < fill;
  }

  bool finished() { return pos >= fill && !refill(); }
  int64_t member_position() const { return base_pos + pos; }
  void reset_member_position() { base_pos = -pos; }
  // Bytes consumed since the last member start (the progress display adds
  // the member's file offset).
  int64_t consumed() const { return base_pos + pos; }
  uint32_t final_code() const { return code; }

  // The byte source of Range_decoder.
  void window(const uint8_t*& next, const uint8_t*& safe_end) const {
    // Up to safe_end a whole packet's input is in the buffer, or the input
    // has ended and what follows it reads as 0xFF.
    const int readable = input_ended ? fill : std::max(fill - packet_input_limit, 0);
    next = buffer.get() + pos;
    safe_end = buffer.get() + readable;
  }
  bool advance(const uint8_t*& next, const uint8_t*& safe_end) {
    consumed_to(next);
    if (fill - pos <= packet_input_limit) refill();
    window(next, safe_end);
    return pos < fill;
  }
  void consumed_to(const uint8_t* next) { pos = position_in_buffer(next); }
  int64_t position_of(const uint8_t* next) const { return base_pos + position_in_buffer(next); }

  uint8_t get_byte() {
    if (pos < fill || refill()) return buffer[pos++];
    return 0xFF;
  }

  int read_data(uint8_t* out, int size) {
    int copied = 0;
    while (copied < size) {
      if (pos >= fill && !refill()) break;
      const int n = std::min(fill - pos, size - copied);
      std::copy(buffer.get() + pos, buffer.get() + pos + n, out + copied);
      pos += n;
      copied += n;
    }
    return copied;
  }

 private:
  template <class Source>
  friend class Range_decoder;

  int read_input(uint8_t* out, int wanted) {
    const int replayed = int(std::min(replay.size() - replay_pos, size_t(wanted)));
    std::copy_n(replay.data() + replay_pos, replayed, out);
    replay_pos += size_t(replayed);
    errno = 0;
    if (replayed == wanted) return wanted;
    return replayed + read_fully(input_fd, out + replayed, wanted - replayed);
  }

  int position_in_buffer(const uint8_t* next) const {
    return std::min(int(next - buffer.get()), fill);
  }

  int64_t base_pos = 0;
  std::unique_ptr<uint8_t[]> buffer;
  int pos = 0;
  int fill = 0;
  uint32_t code = 0;
  uint32_t range = 0xFFFFFFFFu;
  int input_fd;
  bool input_ended = false;
  std::vector<uint8_t> replay;
  size_t replay_pos = 0;
};

template <class Source>
class Range_decoder {
 public:
  // The bit primitives are always inlined: a call would take the decoder's
  // address and so keep code, range and the input pointer in memory.
  explicit Range_decoder(Source& source) : source(source), code(source.code), range(source.range) {
    source.window(next, safe_end);
  }
  // Hands code, range and the position back to the source.
  void sync() const {
    source.code = code;
    source.range = range;
    source.consumed_to(next);
  }
  int64_t position() const { return source.position_of(next); }

  // False when no input is left for a packet to start with.
  bool start_packet() {
    if (next < safe_end) return true;
    return source.advance(next, safe_end);
  }

  // The stream's first byte is shifted out of the 32-bit code unchecked.
  void load() {
    if (next >= safe_end) source.advance(next, safe_end);
    code = 0;
    for (int i = 0; i < 5; ++i) code = (code << 8) | *next++;
    range = 0xFFFFFFFFu;
  }

  [[gnu::always_inline]] void normalize() {
    if (range <= 0x00FFFFFFu) {
      range <<= 8;
      code = (code << 8) | *next++;
    }
  }

  [[gnu::always_inline]] int decode_bit(Adaptive_bit& bit) {
    normalize();
    const uint32_t bound = (range >> bit_model_bits) * bit.probability;
    if (code < bound) {
      range = bound;
      bit.probability += (bit_model_total - bit.probability) >> bit_model_move_bits;
      return 0;
    }
    code -= bound;
    range -= bound;
    bit.probability -= bit.probability >> bit_model_move_bits;
    return 1;
  }

  // The same without a branch on the bit, for the bits of a tree, which
  // come in no predictable order: a mispredicted branch costs more than
  // the extra instructions. For bit 0 the update adds (total - p) >> move
  // bits; written as subtracting (p - (total - 31)) >> move bits (an
  // arithmetic shift), the two updates differ only in the constant.
  // Range, code and constant are all chosen with a mask: written as
  // choices, some came out of the compiler as branches again (the range's
  // in the matched literal, 8% slower on binaries; code's and constant's,
  // 15-20% slower).
  [[gnu::always_inline]] uint32_t decode_bit_unbranched(Adaptive_bit& bit) {
    return decode_loaded_bit(bit, bit.probability);
  }
  // The same with the bit's probability `p` loaded already.
  [[gnu::always_inline]] uint32_t decode_loaded_bit(Adaptive_bit& bit, uint32_t p) {
    normalize();
    const uint32_t bound = (range >> bit_model_bits) * p;
    const uint32_t one = code >= bound;
    const uint32_t mask = 0u - one;
    range = bound + ((range - 2 * bound) & mask);
    code -= bound & mask;
    const int32_t target = int32_t(~mask & (bit_model_total - (1u << bit_model_move_bits) + 1));
    bit.probability = uint32_t(int32_t(p) - ((int32_t(p) - target) >> bit_model_move_bits));
    return one;
  }

  [[gnu::always_inline]] uint32_t decode_direct_bits(int count) {
    uint32_t result = 0;
    for (int i = 0; i < count; ++i) {
      normalize();
      range >>= 1;
      const uint32_t bit = code >= range;
      if (bit) code -= range;
      result = (result << 1) | bit;
    }
    return result;
  }

  // The tree depth is a template argument so that the loop unrolls. Both
  // children's probabilities are loaded while a bit decodes, and the bit
  // then picks one: the load leaves the chain from one bit to the next.
  template <int bits>
  [[gnu::always_inline]] uint32_t decode_tree(Adaptive_bit* probs) {
    uint32_t m = 1;
    uint32_t p = probs[1].probability;
#pragma GCC unroll 8
    for (int i = 0; i < bits; ++i) {
      uint32_t p0 = 0, p1 = 0;
      if (i + 1 < bits) p0 = probs[2 * m].probability, p1 = probs[2 * m + 1].probability;
      const uint32_t one = decode_loaded_bit(probs[m], p);
      m = (m << 1) | one;
      p = p0 ^ ((p0 ^ p1) & (0u - one));
    }
    return m - (uint32_t{1} << bits);
  }

  [[gnu::always_inline]] uint32_t decode_reverse_tree(Adaptive_bit* probs, int bits) {
    uint32_t m = 1, symbol = 0;
    for (int i = 0; i < bits; ++i) {
      const uint32_t b = decode_bit_unbranched(probs[m]);
      m = (m << 1) | b;
      symbol |= b << i;
    }
    return symbol;
  }

  // While the decoded bits agree with the match byte's, each bit has a
  // model chosen by the match bit (offset 0x100); from the first
  // disagreement on, the plain tree's (offset 0). A mask instead of a
  // branch, as the disagreement comes at no predictable bit. As in
  // decode_tree, the models for either value of the bit are loaded while
  // it decodes.
  [[gnu::always_inline]] uint8_t decode_matched_literal(Adaptive_bit* probs, uint32_t match_byte) {
    uint32_t symbol = 1;
    uint32_t offset = 0x100;
    match_byte <<= 1;
    uint32_t match_bit = match_byte & offset;
    uint32_t p = probs[offset + match_bit + symbol].probability;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const uint32_t index = offset + match_bit + symbol;
      const uint32_t next_match_byte = match_byte << 1;
      const uint32_t offset0 = offset & ~match_bit, offset1 = offset & match_bit;
      uint32_t p0 = 0, p1 = 0;
      if (i < 7) {
        p0 = probs[offset0 + (next_match_byte & offset0) + 2 * symbol].probability;
        p1 = probs[offset1 + (next_match_byte & offset1) + 2 * symbol + 1].probability;
      }
      const uint32_t bit = decode_loaded_bit(probs[index], p);
      const uint32_t mask = 0u - bit;
      symbol = (symbol << 1) | bit;
      offset = offset0 ^ ((offset0 ^ offset1) & mask);
      match_byte = next_match_byte;
      match_bit = match_byte & offset;
      p = p0 ^ ((p0 ^ p1) & mask);
    }
    return uint8_t(symbol);
  }

  // Returns the match length minus 2 (0 to 271).
  [[gnu::always_inline]] uint32_t decode_length(Length_probs& lp, int pos_state) {
    if (decode_bit(lp.at_least_10) == 0) return decode_tree<len_low_bits>(lp.low_trees[pos_state]);
    if (decode_bit(lp.at_least_18) == 0)
      return len_low_symbols + decode_tree<len_mid_bits>(lp.mid_trees[pos_state]);
    return len_low_symbols + len_mid_symbols + decode_tree<len_high_bits>(lp.high_tree);
  }

 private:
  Source& source;
  uint32_t code;
  uint32_t range;
  const uint8_t* next;
  const uint8_t* safe_end;
};
