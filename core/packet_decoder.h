// The one LZMA packet loop of every decoder: the file decoder, the member
// tester and the packet listing. It is a template on where the bytes come
// from (any byte source of Range_decoder) and on what happens at each
// packet (the Hooks), so each instantiation carries only its own work.
//
// Hooks is a class with these members (derive from No_packet_hooks and
// hide only the ones needed; all are called inline):
//   bool stop(const Range_decoder<Source>& rd, const Dictionary& d)
//       at each packet boundary, after the check for the input's end and
//       before anything of the packet is read: true ends the loop with
//       Packet_stop::limit. rd.position() is the position of the next
//       input byte, d.data_position() that of the packet's first byte.
//   void literal(uint8_t byte, int state, uint8_t match_byte)
//       after a literal is stored; state is the state before the packet,
//       match_byte the byte at rep0 (meaningful for state 7 and above).
//   void short_rep(uint8_t byte, uint32_t rep0)
//       before the byte at rep0 + 1 back is repeated.
//   void rep(int which, uint32_t rep0, int length)
//       before a repeated-distance match is copied: which (0 to 3) names
//       the distance used, rep0 is it after the reordering.
//   void match(uint32_t distance, int length)
//       a new-distance match other than a marker, before its validity test.
//   void copied(int length)
//       after a match of either kind has been copied.
// Distances are carried as bytes back minus one.
#pragma once

#include <cstdint>

#include "decoder_dictionary.h"
#include "lzma_model.h"
#include "range_decoder.h"

// Everything but the dictionary and the range coder that one member's
// decoding carries from packet to packet. Copyable, so that a copy goes on
// decoding by itself.
struct Lzma_decoder_state {
  Lzma_models models;
  int state = 0;
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
};

enum class Packet_stop {
  input_ended,  // no input left at a packet boundary
  data_error,   // a new distance reaching beyond the data
  marker,       // a marker; its length is returned beside
  limit,        // the hooks stopped the loop at a packet boundary
};

struct No_packet_hooks {
  template <class Decoder, class Dictionary>
  bool stop(const Decoder&, const Dictionary&) {
    return false;
  }
  void literal(uint8_t, int, uint8_t) {}
  void short_rep(uint8_t, uint32_t) {}
  void rep(int, uint32_t, int) {}
  void match(uint32_t, int) {}
  void copied(int) {}
};

// Starts the range coder on the source's next 5 bytes: at a member's
// start, and after a sync flush.
template <class Source>
void load_code(Source& source) {
  Range_decoder rd(source);
  rd.load();
  rd.sync();
}

// Decodes packets from the source until a stop. On every return the
// dictionary is flushed and the range coder's state is back in its source;
// after a marker the source stands past its final normalisation, so a sync
// flush goes on with load_code() and another call.
template <class Source, class Dictionary, class Hooks>
Packet_stop decode_packets(Lzma_decoder_state& s, Source& source, Dictionary& dict, Hooks& hooks,
                           int& marker_length) {
  // Locals, not the record's fields: a byte stored into the dictionary may
  // alias anything, and these must stay in registers.
  Range_decoder rd(source);
  Lzma_models& m = s.models;
  int state = s.state;
  uint32_t rep0 = s.rep0, rep1 = s.rep1, rep2 = s.rep2, rep3 = s.rep3;
  Packet_stop stop;
  while (true) {
    if (!rd.start_packet()) {
      stop = Packet_stop::input_ended;
      break;
    }
    if (hooks.stop(rd, dict)) {
      stop = Packet_stop::limit;
      break;
    }
    // Hand the output on in pieces, so that a reader at the other end of a
    // pipe works while we decode instead of waiting for a whole dictionary.
    if (dict.unflushed() >= Decoder_dictionary::flush_piece) dict.flush();
    const int pos_state = int(dict.data_position() & pos_state_mask);
    if (rd.decode_bit(m.match_probs[state][pos_state]) == 0) {
      Adaptive_bit* const coder = m.literal_probs[literal_context(dict.previous_byte())];
      const int old_state = state;
      uint8_t byte, match_byte = 0;
      if (state_is_literal(state)) {
        byte = uint8_t(rd.template decode_tree<8>(coder));
      } else {
        match_byte = dict.peek(rep0);
        byte = rd.decode_matched_literal(coder, match_byte);
      }
      state = state_after_literal(state);
      dict.put_byte(byte);
      hooks.literal(byte, old_state, match_byte);
      continue;
    }
    if (rd.decode_bit(m.rep_probs[state]) == 1) {
      int which = 0;
      if (rd.decode_bit(m.rep0_probs[state]) == 0) {
        if (rd.decode_bit(m.long_rep0_probs[state][pos_state]) == 0) {
          state = state_after_short_rep(state);
          const uint8_t byte = dict.peek(rep0);
          hooks.short_rep(byte, rep0);
          dict.put_byte(byte);
          continue;
        }
      } else {
        uint32_t distance;
        if (rd.decode_bit(m.rep1_probs[state]) == 0) {
          distance = rep1;
          which = 1;
        } else {
          if (rd.decode_bit(m.rep2_probs[state]) == 0) {
            distance = rep2;
            which = 2;
          } else {
            distance = rep3;
            rep3 = rep2;
            which = 3;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      state = state_after_rep(state);
      const int length = min_match_len + int(rd.decode_length(m.rep_length_probs, pos_state));
      hooks.rep(which, rep0, length);
      dict.copy_block(rep0, length);
      hooks.copied(length);
      continue;
    }
    const int length = min_match_len + int(rd.decode_length(m.match_length_probs, pos_state));
    const uint32_t slot = rd.template decode_tree<dist_slot_bits>(m.slot_probs[len_state(length)]);
    uint32_t distance = slot;
    if (slot >= start_dist_model) {
      const int direct = int(slot >> 1) - 1;
      distance = (2 | (slot & 1)) << direct;
      if (slot < end_dist_model) {
        distance += rd.decode_reverse_tree(m.distance_probs + distance - slot, direct);
      } else {
        distance += rd.decode_direct_bits(direct - align_bits) << align_bits;
        // The source is now known to within 16 bytes: fetch it while the
        // last bits are decoded.
        dict.prefetch(distance);
        distance += rd.decode_reverse_tree(m.align_probs, align_bits);
        if (distance == marker_distance) {
          rd.normalize();
          marker_length = length;
          stop = Packet_stop::marker;
          break;
        }
      }
    }
    hooks.match(distance, length);
    state = state_after_match(state);
    rep3 = rep2;
    rep2 = rep1;
    rep1 = rep0;
    rep0 = distance;
    if (!dict.reaches(distance)) {
      stop = Packet_stop::data_error;
      break;
    }
    dict.copy_block(rep0, length);
    hooks.copied(length);
  }
  s.state = state;
  s.rep0 = rep0, s.rep1 = rep1, s.rep2 = rep2, s.rep3 = rep3;
  rd.sync();
  dict.flush();
  return stop;
}
