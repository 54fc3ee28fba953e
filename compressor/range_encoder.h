// File_range_encoder turns modelled bits into bytes and writes them to its
// sink (the output descriptor, or memory) through a 64 KiB buffer. The interval's top byte is
// emitted only once no carry can change it: at most one byte (held_byte) and
// a count of 0xFF bytes behind it (pending_ff) wait for the carry, so no
// written byte is ever looked at again.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder_io.h"
#include "lzma_model.h"
#include "member_format.h"

class File_range_encoder {
 public:
  static constexpr int buffer_size = 65536;

  explicit File_range_encoder(Byte_sink sink) : buffer(new uint8_t[buffer_size]), sink(sink) {
    member_header.set_magic();
  }
  File_range_encoder(const File_range_encoder&) = delete;
  File_range_encoder& operator=(const File_range_encoder&) = delete;

  // Bytes of the current member produced so far; the held byte is not yet
  // counted.
  uint64_t member_position() const { return base_pos + uint64_t(pos) + pending_ff; }

  // Between members the output may move to another descriptor (a new
  // volume); the buffer is empty then.
  void set_sink(Byte_sink new_sink) { sink = new_sink; }
  // A worker's coder, which must leave the progress display alone.
  bool writes_to_memory() const { return sink.is_memory(); }

  // Starts a member: a fresh interval and the header put in front of it.
  void start_member(uint32_t dict_size) {
    low = 0;
    base_pos = 0;
    pos = 0;
    range = 0xFFFFFFFFu;
    pending_ff = 0;
    held_byte = 0;
    member_header.set_dict_size(dict_size);
    for (const uint8_t b : member_header.bytes) put_byte(b);
  }

  // Writes the buffered bytes; throws as Byte_sink::write.
  void flush();

  void put_byte(uint8_t b) {
    buffer[pos] = b;
    if (++pos >= buffer_size) flush();
  }

  void emit_top_byte() {
    if ((low >> 24) == 0xFF) {
      ++pending_ff;  // a later carry may still turn it into 0x00
    } else {
      const uint8_t carry = uint8_t(low >> 32);
      put_byte(uint8_t(held_byte + carry));
      for (; pending_ff > 0; --pending_ff) put_byte(uint8_t(0xFF + carry));
      held_byte = uint8_t(low >> 24);
    }
    low = (low & 0x00FFFFFFu) << 8;
  }

  void put_bit(Adaptive_bit& p, bool bit) {
    const uint32_t bound = (range >> bit_model_bits) * p.probability;
    if (!bit) {
      range = bound;
      p.probability += (bit_model_total - p.probability) >> bit_model_move_bits;
    } else {
      low += bound;
      range -= bound;
      p.probability -= p.probability >> bit_model_move_bits;
    }
    normalize();
  }

  void put_direct_bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      range >>= 1;
      if ((value >> i) & 1) low += range;
      normalize();
    }
  }

  void put_tree(Adaptive_bit probs[], int bits, uint32_t symbol) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; --i) {
      const uint32_t bit = (symbol >> i) & 1;
      put_bit(probs[m], bit);
      m = (m << 1) | bit;
    }
  }

  void put_reverse_tree(Adaptive_bit probs[], int bits, uint32_t symbol) {
    uint32_t m = 1;
    for (int i = 0; i < bits; ++i) {
      const uint32_t bit = (symbol >> i) & 1;
      put_bit(probs[m], bit);
      m = (m << 1) | bit;
    }
  }

  // A literal coded against the byte at the first repeated distance: while
  // their bits agree the upper two thirds of the row are used, after the
  // first difference the plain tree.
  void put_matched_literal(Adaptive_bit probs[0x300], uint8_t byte, uint32_t match_byte) {
    uint32_t symbol = byte | 0x100u;
    uint32_t mask = 0x100;
    for (int i = 0; i < 8; ++i) {
      match_byte <<= 1;
      symbol <<= 1;
      const uint32_t match_bit = match_byte & mask;
      put_bit(probs[(symbol >> 9) + match_bit + mask], (symbol >> 8) & 1);
      mask &= ~(match_bit ^ symbol);
    }
  }

  void put_length(Length_probs& lp, int length, int pos_state) {
    const int n = length - min_match_len;
    if (n < len_low_symbols) {
      put_bit(lp.at_least_10, 0);
      put_tree(lp.low_trees[pos_state], len_low_bits, uint32_t(n));
    } else if (n < len_low_symbols + len_mid_symbols) {
      put_bit(lp.at_least_10, 1);
      put_bit(lp.at_least_18, 0);
      put_tree(lp.mid_trees[pos_state], len_mid_bits, uint32_t(n - len_low_symbols));
    } else {
      put_bit(lp.at_least_10, 1);
      put_bit(lp.at_least_18, 1);
      put_tree(lp.high_tree, len_high_bits, uint32_t(n - len_low_symbols - len_mid_symbols));
    }
  }

  // Moves the whole interval into the buffer.
  void drain() {
    for (int i = 0; i < 5; ++i) emit_top_byte();
  }

 private:
  void normalize() {
    if (range <= 0x00FFFFFFu) {
      range <<= 8;
      emit_top_byte();
    }
  }

  uint64_t low = 0;
  uint64_t base_pos = 0;
  std::unique_ptr<uint8_t[]> buffer;
  int pos = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint32_t pending_ff = 0;
  Byte_sink sink;
  uint8_t held_byte = 0;
  Member_header member_header;
};
