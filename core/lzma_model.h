// The LZMA probability models and state machine shared by every decoder and
// encoder. Parameters are fixed by the format: 3 literal context bits, 0
// literal position bits, 2 position bits.
#pragma once

#include <cstdint>

inline constexpr int bit_model_bits = 11;
inline constexpr uint32_t bit_model_total = 1u << bit_model_bits;  // 2048
inline constexpr int bit_model_move_bits = 5;

inline constexpr int literal_context_bits = 3;
inline constexpr int pos_state_bits = 2;
inline constexpr int pos_states = 1 << pos_state_bits;
inline constexpr int pos_state_mask = pos_states - 1;
inline constexpr int state_count = 12;

inline constexpr int min_match_len = 2;
inline constexpr int max_match_len = 273;
inline constexpr int len_low_bits = 3;
inline constexpr int len_mid_bits = 3;
inline constexpr int len_high_bits = 8;
inline constexpr int len_low_symbols = 1 << len_low_bits;
inline constexpr int len_mid_symbols = 1 << len_mid_bits;
inline constexpr int len_high_symbols = 1 << len_high_bits;
inline constexpr int len_states = 4;  // distance models by min(len - 2, 3)

inline constexpr int dist_slot_bits = 6;
inline constexpr int dist_slots = 1 << dist_slot_bits;
inline constexpr int start_dist_model = 4;
inline constexpr int end_dist_model = 14;
inline constexpr int full_distances = 1 << (end_dist_model / 2);  // 128
inline constexpr int align_bits = 4;
inline constexpr int align_size = 1 << align_bits;

// Distance value of both markers; the length tells them apart.
inline constexpr uint32_t marker_distance = 0xFFFFFFFFu;
inline constexpr int end_marker_len = 2;
inline constexpr int sync_flush_marker_len = 3;

// Probability (in units of 1/2048) that the next bit is 0.
struct Adaptive_bit {
  uint32_t probability = bit_model_total / 2;
};

struct Length_probs {
  Adaptive_bit at_least_10;
  Adaptive_bit at_least_18;
  Adaptive_bit low_trees[pos_states][len_low_symbols];
  Adaptive_bit mid_trees[pos_states][len_mid_symbols];
  Adaptive_bit high_tree[len_high_symbols];
};

// Every model of one member's stream; built fresh for each member.
struct Lzma_models {
  Adaptive_bit literal_probs[1 << literal_context_bits][0x300];
  Adaptive_bit match_probs[state_count][pos_states];
  Adaptive_bit rep_probs[state_count];
  Adaptive_bit rep0_probs[state_count];
  Adaptive_bit rep1_probs[state_count];
  Adaptive_bit rep2_probs[state_count];
  Adaptive_bit long_rep0_probs[state_count][pos_states];
  Adaptive_bit slot_probs[len_states][dist_slots];
  Adaptive_bit distance_probs[full_distances - end_dist_model + 1];  // 115
  Adaptive_bit align_probs[align_size];
  Length_probs match_length_probs;
  Length_probs rep_length_probs;
};

inline int literal_context(uint8_t prev_byte) { return prev_byte >> (8 - literal_context_bits); }
inline int len_state(int len) { return len - min_match_len < len_states - 1 ? len - min_match_len : len_states - 1; }

// The LZMA state: 0..6 after a literal was last, 7..11 after a match or rep.
inline constexpr bool state_is_literal(int state) { return state < 7; }
inline constexpr int state_after_literal(int state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }
inline constexpr int state_after_match(int state) { return state < 7 ? 7 : 10; }
inline constexpr int state_after_rep(int state) { return state < 7 ? 8 : 11; }
inline constexpr int state_after_short_rep(int state) { return state < 7 ? 9 : 11; }
