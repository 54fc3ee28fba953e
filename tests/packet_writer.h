// A small LZMA packet writer for building streams the real encoders never
// produce on purpose: markers of any length, distances that reach outside
// the data, sync flushes. It tracks the data the packets stand for, so a
// test knows what a decoder must give back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crc32.h"
#include "lzma_model.h"
#include "member_format.h"

// Each packet method codes its decision bits with the models of the current state and position,
// then updates state, reps and data as a decoder would, so that both stay in step. The range coder
// holds back its latest bytes until a marker flushes it, so a stream should end with a marker
// before member() or stream() is used.
class Packet_writer {
 public:
  void literal(uint8_t byte) {
    const int ps = pos_state();
    // The position state comes from the size of the data, so it is taken before the byte is
    // appended.
    bit(models.match_probs[state][ps], 0);
    const uint8_t prev = data.empty() ? 0 : uint8_t(data.back());
    Adaptive_bit* probs = models.literal_probs[literal_context(prev)];
    if (state_is_literal(state)) {
      tree(probs, 8, byte);
    } else {
      // After a match the byte at the last distance serves as a prediction. While the bits agree,
      // the predicted bit selects one of two extra tables, at 0x100 or 0x200. From the first
      // difference on, the plain table is used.
      uint32_t match_byte = back(reps[0]);
      uint32_t symbol = 1;
      bool same = true;
      for (int i = 7; i >= 0; --i) {
        const int b = (byte >> i) & 1;
        if (same) {
          const int mb = (match_byte >> i) & 1;
          bit(probs[0x100 + (mb << 8) + symbol], b);
          same = mb == b;
        } else {
          bit(probs[symbol], b);
        }
        symbol = (symbol << 1) | b;
      }
    }
    state = state_after_literal(state);
    data.push_back(char(byte));
  }

  void literals(const std::string& text) {
    for (char c : text) literal(uint8_t(c));
  }

  // A match with a new distance value (bytes back minus one); the data is
  // extended only while the distance reaches inside it.
  void match(uint32_t distance, int length) {
    const int ps = pos_state();
    bit(models.match_probs[state][ps], 1);
    bit(models.rep_probs[state], 0);
    encode_length(models.match_length_probs, length, ps);
    encode_distance(distance, length);
    state = state_after_match(state);
    // Shifted from the oldest to the newest, or one distance would overwrite the others.
    reps[3] = reps[2];
    reps[2] = reps[1];
    reps[1] = reps[0];
    reps[0] = distance;
    copy(distance, length);
  }

  void short_rep() {
    const int ps = pos_state();
    bit(models.match_probs[state][ps], 1);
    bit(models.rep_probs[state], 1);
    bit(models.rep0_probs[state], 0);
    // This last 0 means a single byte at the last distance, so no length follows. In rep0 the same
    // bit is 1 and a length is coded.
    bit(models.long_rep0_probs[state][ps], 0);
    state = state_after_short_rep(state);
    copy(reps[0], 1);
  }

  void rep0(int length) {
    const int ps = pos_state();
    bit(models.match_probs[state][ps], 1);
    bit(models.rep_probs[state], 1);
    bit(models.rep0_probs[state], 0);
    bit(models.long_rep0_probs[state][ps], 1);
    encode_length(models.rep_length_probs, length, ps);
    state = state_after_rep(state);
    copy(reps[0], length);
  }

  // A marker of the given length: 2 ends the stream, 3 is a sync flush
  // (after which the range coder restarts), others are unsupported.
  void marker(int length) {
    // A marker is coded as a match with the reserved marker_distance, and its kind is carried by
    // the length.
    const int ps = pos_state();
    bit(models.match_probs[state][ps], 1);
    bit(models.rep_probs[state], 0);
    encode_length(models.match_length_probs, length, ps);
    encode_distance(marker_distance, length);
    finish_range_coder();  // a marker leaves state and distances as they were
  }

  const std::string& stream_data() const { return data; }
  const std::vector<uint8_t>& stream() const { return out; }

  // The whole member: header, the stream so far and a matching trailer.
  std::string member(uint32_t dict_size) const {
    Member_header header;
    header.set_magic();
    header.set_dict_size(dict_size);
    Member_trailer trailer;
    // CRC and data size describe the tracked data, not the coded bytes, and the member size counts
    // header and trailer as well.
    trailer.set_crc(crc32_of(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    trailer.set_data_size(data.size());
    trailer.set_member_size(header_size + out.size() + trailer_size);
    std::string m(reinterpret_cast<const char*>(header.bytes), header_size);
    m.append(out.begin(), out.end());
    m.append(reinterpret_cast<const char*>(trailer.bytes), trailer_size);
    return m;
  }

 private:
  int pos_state() const { return int(data.size() & pos_state_mask); }

  // Distance 0 is the last byte. The test keeps the index from going below zero; farther distances
  // read as 0.
  uint8_t back(uint32_t distance) const {
    return distance < data.size() ? uint8_t(data[data.size() - distance - 1]) : 0;
  }

  // Bytes are read one at a time after the previous one was appended, so a copy may overlap
  // itself: distance 0 and length 3 repeat the last byte three times.
  void copy(uint32_t distance, int length) {
    for (int i = 0; i < length; ++i) data.push_back(char(back(distance)));
  }

  // The range is split in proportion to the probability of a 0, which takes the lower part. The
  // bound must be computed before the probability adapts, because the decoder splits with the old
  // value.
  void bit(Adaptive_bit& p, int b) {
    const uint32_t bound = (range >> bit_model_bits) * p.probability;
    if (b == 0) {
      range = bound;
      p.probability += (bit_model_total - p.probability) >> bit_model_move_bits;
    } else {
      low += bound;
      range -= bound;
      p.probability -= p.probability >> bit_model_move_bits;
    }
    normalize();
  }

  // Codes bits, highest first, at even odds by halving the range; no model is involved.
  void direct_bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      range >>= 1;
      if ((value >> i) & 1) low += range;
      normalize();
    }
  }

  // Here m is the node reached so far, and its leading 1 keeps paths of different lengths apart.
  // Symbol 5 (101) in 3 bits uses nodes 1, 3 and 6.
  void tree(Adaptive_bit* probs, int bits, uint32_t symbol) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; --i) {
      const int b = (symbol >> i) & 1;
      bit(probs[m], b);
      m = (m << 1) | b;
    }
  }

  // Like tree, but with the lowest bit first: symbol 6 (110) in 3 bits uses nodes 1, 2 and 5.
  void reverse_tree(Adaptive_bit* probs, int bits, uint32_t symbol) {
    uint32_t m = 1;
    for (int i = 0; i < bits; ++i) {
      const int b = symbol & 1;
      symbol >>= 1;
      bit(probs[m], b);
      m = (m << 1) | b;
    }
  }

  void encode_length(Length_probs& lp, int length, int ps) {
    // Lengths below min_match_len would wrap to a huge value here, so callers must not pass them.
    const uint32_t l = uint32_t(length - min_match_len);
    if (l < uint32_t(len_low_symbols)) {
      bit(lp.at_least_10, 0);
      tree(lp.low_trees[ps], len_low_bits, l);
    } else if (l < uint32_t(len_low_symbols + len_mid_symbols)) {
      bit(lp.at_least_10, 1);
      bit(lp.at_least_18, 0);
      tree(lp.mid_trees[ps], len_mid_bits, l - len_low_symbols);
    } else {
      bit(lp.at_least_10, 1);
      bit(lp.at_least_18, 1);
      tree(lp.high_tree, len_high_bits, l - len_low_symbols - len_mid_symbols);
    }
  }

  void encode_distance(uint32_t distance, int length) {
    uint32_t slot = distance;
    // The slot is twice the index of the top bit plus the bit below it. For distance 10 (1010)
    // that is 2 * 3 + 0 = 6; then direct is 2, base is 8, and the remaining 2 is coded in two
    // bits.
    if (distance >= uint32_t(start_dist_model)) {
      const int top = 31 - __builtin_clz(distance);
      slot = uint32_t(2 * top) | ((distance >> (top - 1)) & 1);
    }
    tree(models.slot_probs[len_state(length)], dist_slot_bits, slot);
    if (slot < uint32_t(start_dist_model)) return;
    const int direct = int(slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << direct;
    const uint32_t reduced = distance - base;
    if (slot < uint32_t(end_dist_model)) {
      // Subtracting the slot packs the small trees one after another. Slot 6 has offset 8 - 6 = 2,
      // and as nodes count from 1 it uses entries 3 to 5.
      reverse_tree(models.distance_probs + base - slot, direct, reduced);
    } else {
      // For far distances only the lowest align_bits are modelled; the bits above them go out
      // directly.
      direct_bits(reduced >> align_bits, direct - align_bits);
      reverse_tree(models.align_probs, align_bits, reduced & (align_size - 1));
    }
  }

  // Keeps the range at 2^24 or more, so the next split has enough precision. A range of 0x00800000
  // becomes 0x80000000 after one shift.
  void normalize() {
    while (range < (1u << 24)) {
      range <<= 8;
      shift_low();
    }
  }

  void shift_low() {
    // A later carry could still change bytes already produced, so cache keeps the last one and
    // pending counts it and the 0xFF bytes behind it. They go out once the carry is settled: cache
    // 0x41, pending 3 and a carry give 0x42, 0x00, 0x00.
    if (uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
      const uint8_t carry = uint8_t(low >> 32);
      uint8_t held = cache;
      do {
        out.push_back(uint8_t(held + carry));
        held = 0xFF;
      } while (--pending != 0);
      cache = uint8_t(low >> 24);
    }
    ++pending;
    low = (low & 0x00FFFFFFu) << 8;
  }

  void finish_range_coder() {
    // Five shifts push out the cached byte and the four bytes of low. The coder then returns to
    // its initial values, while the models keep what they have learned.
    for (int i = 0; i < 5; ++i) shift_low();
    low = 0;
    range = 0xFFFFFFFFu;
    cache = 0;
    pending = 1;
  }

  Lzma_models models;
  int state = 0;
  uint32_t reps[4] = {};
  std::string data;
  std::vector<uint8_t> out;
  // Wider than the range so that a carry shows up in bit 32.
  uint64_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint8_t cache = 0;
  uint32_t pending = 1;
};
