#include "fast_encoder.h"

#include <algorithm>

#include "price_model.h"

namespace {

// The window: no history beyond the dictionary, room for a longest match
// ahead, and 16 dictionaries read at a time; one link per position.
constexpr int fast_keep_before = 0;
constexpr int fast_keep_after = max_match_len;
constexpr int fast_window_factor = 16;
constexpr int fast_link_factor = 1;
constexpr int chain_candidates = 4;
// A chain match this long ends the search.
constexpr int good_length = 16;

}  // namespace

FLZ_encoder::FLZ_encoder(Byte_source source, Byte_sink sink)
    : LZ_encoder_base(fast_keep_before, dictionary_size, fast_keep_after, fast_window_factor, 0,
                      fast_link_factor, source, sink) {}

inline void FLZ_encoder::enter_position() {
  next_hash_key();
  links[link_pos] = heads[hash_key];
  heads[hash_key] = pos + 1;
}

inline void FLZ_encoder::enter_and_skip(int n) {
  for (; n > 0; --n) {
    if (stream_pos - pos >= 4) enter_position();
    advance_pos();
  }
}

// Each search cuts the chain after the last candidate it visits and unlinks
// a candidate that the current position replaces, so chains stay short.
inline int FLZ_encoder::quick_match(int& dis) {
  const int left = stream_pos - pos;
  if (left < good_length) return 0;
  const int limit = std::min(left, max_match_len);
  next_hash_key();
  int32_t candidate = heads[hash_key];
  heads[hash_key] = pos + 1;
  int32_t* slot = &links[link_pos];  // the current position's own link
  int distance = pos + 1 - candidate;
  if (candidate == 0 || distance > dict_size) {
    *slot = 0;
    return 0;
  }
  const uint8_t* const data = buffer + pos;
  int best = 0;
  for (int visited = 1;; ++visited) {
    const int link_index = link_pos - distance;
    int32_t* const candidate_link = &links[link_index < 0 ? link_index + dict_size + 1 : link_index];
    if (data[best] == data[best - distance]) {
      const int length = equal_length(data, data - distance, limit);
      if (length > best) {
        best = length;
        dis = distance - 1;
        if (length >= good_length) {
          *slot = *candidate_link;
          return length;
        }
      }
    }
    *slot = candidate;
    slot = candidate_link;
    candidate = *slot;
    if (candidate == 0 || visited == chain_candidates || (distance = pos + 1 - candidate) > dict_size) {
      *slot = 0;
      return best;
    }
  }
}

// Whether the one-byte repeat of cur costs strictly less than its literal.
bool FLZ_encoder::short_rep_is_cheaper(int state, int pos_state, uint8_t prev, uint8_t cur) const {
  const int short_rep = bit_cost(models.match_probs[state][pos_state], 1) +
                        bit_cost(models.rep_probs[state], 1) + bit_cost(models.rep0_probs[state], 0) +
                        bit_cost(models.long_rep0_probs[state][pos_state], 0);
  const Adaptive_bit* const probs = models.literal_probs[literal_context(prev)];
  // In a match state the literal would be coded against cur itself.
  const int literal = bit_cost(models.match_probs[state][pos_state], 0) +
                      (state_is_literal(state) ? tree_cost(probs, 8, cur) : matched_literal_cost(probs, cur, cur));
  return short_rep < literal;
}

bool FLZ_encoder::compress_member(uint64_t member_size_limit) {
  if (!at_member_start()) return false;
  uint32_t reps[4] = {0, 0, 0, 0};
  int state = 0;
  if (!data_finished()) {
    // The first byte: a plain literal after an implied 0 byte.
    const uint8_t cur = buffer[pos];
    put_literal(state, 0, 0, cur, 0);
    update_crc(&cur, 1);
    hash_key = 0;
    for (int i = 0; i < std::min(3, stream_pos); ++i) hash_key = (hash_key << 4) ^ buffer[i];
    if (stream_pos >= 4) enter_position();
    advance_pos();
  }
  while (!data_finished() && !member_full(member_size_limit)) {
    int match_dis = 0;
    const int main_len = quick_match(match_dis);
    const int pos_state = int(data_position() & pos_state_mask);
    const int limit = std::min(stream_pos - pos, max_match_len);
    const uint8_t* const data = buffer + pos;
    int rep = 0, rep_len = 0;
    for (int i = 0; i < 4; ++i) {
      const int length = equal_length(data, data - reps[i] - 1, limit);
      if (length > rep_len) {
        rep_len = length;
        rep = i;
      }
    }
    if (rep_len > 2 && rep_len + 2 >= main_len) {
      update_crc(data, rep_len);
      put_rep_match(state, rep, rep_len, pos_state);
      const uint32_t distance = reps[rep];
      for (int i = rep; i > 0; --i) reps[i] = reps[i - 1];
      reps[0] = distance;
      advance_pos();  // quick_match has entered this position
      enter_and_skip(rep_len - 1);
    } else if (main_len > 2) {
      update_crc(data, main_len);
      put_new_match(state, uint32_t(match_dis), main_len, pos_state);
      reps[3] = reps[2];
      reps[2] = reps[1];
      reps[1] = reps[0];
      reps[0] = uint32_t(match_dis);
      advance_pos();
      enter_and_skip(main_len - 1);
    } else {
      const uint8_t prev = data[-1], cur = data[0], match_byte = data[-int(reps[0]) - 1];
      advance_pos();
      update_crc(&cur, 1);
      if (match_byte == cur && short_rep_is_cheaper(state, pos_state, prev, cur))
        put_rep_match(state, 0, 1, pos_state);
      else
        put_literal(state, pos_state, prev, cur, match_byte);
    }
  }
  close_member(state);
  return true;
}
