// LZ_encoder_base ties the input window, the probability models and the
// range encoder together and frames every member: the header is queued when
// a member starts, and close_member codes the end-of-stream marker, drains
// the coder and appends the trailer. The two encoders derive from it and
// code the packets in between.
//
// Calling order per output file: construct (queues the first header),
// compress_member, and while input is left start_next_member and
// compress_member again; then destroy.
#pragma once

#include <cstdint>

#include "crc32.h"
#include "lzma_model.h"
#include "match_finder.h"
#include "member_format.h"
#include "price_model.h"
#include "range_encoder.h"

class LZ_encoder_base : public Matchfinder_base {
 public:
  virtual ~LZ_encoder_base();
  LZ_encoder_base(const LZ_encoder_base&) = delete;
  LZ_encoder_base& operator=(const LZ_encoder_base&) = delete;

  // Resets everything for the next member of the same output.
  virtual void start_next_member();
  // Codes one member from the current byte, up to the end of the input or
  // until a packet boundary where member_position() has reached
  // member_size_limit - 36, and closes it. False, with nothing coded, unless
  // called right after a member start.
  virtual bool compress_member(uint64_t member_size_limit) = 0;

  uint64_t member_position() const { return coder.member_position(); }
  // Sends the next members to another descriptor; called between
  // compress_member and start_next_member when a volume is switched.
  void set_output_fd(int output_fd) { coder.set_sink(output_fd); }

 protected:
  LZ_encoder_base(int keep_before, int dict_size, int keep_after, int window_factor,
                  int small_head_count, int link_factor, Byte_source source, Byte_sink sink);

  bool at_member_start() const { return data_position() == 0 && member_position() == header_size; }
  bool member_full(uint64_t member_size_limit) const {
    return member_position() >= member_size_limit - min_member_size;
  }
  // Ends the member with the current LZMA state.
  void close_member(int state);

  void update_crc(const uint8_t* bytes, int size) { crc = crc32_update(crc, bytes, size_t(size)); }

  // The packets both encoders code. Each advances `state`; the repeated
  // distances are the caller's to reorder.
  void put_literal(int& state, int pos_state, uint8_t prev_byte, uint8_t byte, uint8_t match_byte) {
    coder.put_bit(models.match_probs[state][pos_state], 0);
    Adaptive_bit* const probs = models.literal_probs[literal_context(prev_byte)];
    if (state_is_literal(state))
      coder.put_tree(probs, 8, byte);
    else
      coder.put_matched_literal(probs, byte, match_byte);
    state = state_after_literal(state);
  }

  // A match at repeated distance number `rep` (0 to 3); length 1 is the
  // one-byte repeat.
  void put_rep_match(int& state, int rep, int length, int pos_state) {
    coder.put_bit(models.match_probs[state][pos_state], 1);
    coder.put_bit(models.rep_probs[state], 1);
    coder.put_bit(models.rep0_probs[state], rep != 0);
    if (rep == 0) {
      coder.put_bit(models.long_rep0_probs[state][pos_state], length > 1);
    } else {
      coder.put_bit(models.rep1_probs[state], rep > 1);
      if (rep > 1) coder.put_bit(models.rep2_probs[state], rep > 2);
    }
    if (length == 1) {
      state = state_after_short_rep(state);
    } else {
      coder.put_length(models.rep_length_probs, length, pos_state);
      state = state_after_rep(state);
    }
  }

  // A match at a new distance code dis (distance - 1).
  void put_new_match(int& state, uint32_t dis, int length, int pos_state) {
    coder.put_bit(models.match_probs[state][pos_state], 1);
    coder.put_bit(models.rep_probs[state], 0);
    coder.put_length(models.match_length_probs, length, pos_state);
    put_distance(dis, length);
    state = state_after_match(state);
  }

  void put_distance(uint32_t dis, int length) {
    const int slot = distance_slot(dis);
    coder.put_tree(models.slot_probs[len_state(length)], dist_slot_bits, uint32_t(slot));
    if (slot < start_dist_model) return;
    const int direct = (slot >> 1) - 1;
    const uint32_t base = (2u | (slot & 1)) << direct;
    const uint32_t reduced = dis - base;
    if (slot < end_dist_model) {
      coder.put_reverse_tree(models.distance_probs + base - slot, direct, reduced);
    } else {
      coder.put_direct_bits(reduced >> align_bits, direct - align_bits);
      coder.put_reverse_tree(models.align_probs, align_bits, reduced & (align_size - 1));
    }
  }

  uint32_t crc = crc_initial;
  Lzma_models models;
  File_range_encoder coder;
};
