// LZ_encoder, the optimal-parsing encoder of levels 1 to 9. Each batch,
// plan_steps builds a graph of the cheapest known way to reach every
// position ahead (collect_candidates supplies the matches, the price model
// the costs), reads the cheapest path back into `steps`, and
// compress_member codes that path packet by packet. The output bytes depend
// on every tie rule and on the order in which the parse offers its
// alternatives, so those are part of the format this encoder writes.
//
// The object holds the parse graph (about 300 KiB), so it lives on the heap:
//   auto encoder = std::make_unique<LZ_encoder>(dict_size, match_length_limit,
//                                               input_fd, output_fd);
//   encoder->compress_member(limit);
//   while (!encoder->data_finished()) {
//     encoder->start_next_member();
//     encoder->compress_member(limit);
//   }
#pragma once

#include <cstdint>

#include "encoder_base.h"
#include "price_model.h"

inline constexpr int rep_distances = 4;

// One earlier occurrence of the coming bytes.
struct Match_candidate {
  uint32_t dis;  // distance - 1
  int length;
};

// Packet codes: -1 a literal, 0 to 3 a match at that repeated distance (0
// with length 1 is the one-byte repeat), 4 and up a new distance code + 4.
inline constexpr int literal_code = -1;
inline constexpr int new_match_code_base = rep_distances;

// Moves the repeated distance a packet used to the front, or pushes a new one.
inline void update_reps(int code, int reps[rep_distances]) {
  if (code >= new_match_code_base) {
    reps[3] = reps[2];
    reps[2] = reps[1];
    reps[1] = reps[0];
    reps[0] = code - new_match_code_base;
  } else if (code > 0) {
    const int distance = reps[code];
    for (int i = code; i > 0; --i) reps[i] = reps[i - 1];
    reps[0] = distance;
  }
}

// A node of the parse graph. While planning, `cost` and `code` describe the
// last packet of the cheapest known path here; after trace_back they
// describe the packet that starts here (`cost` is then its length). Every
// field is written before it is read within one plan.
struct Parse_step {
  // prev_index2 values below 0; 0 and up name where a three-packet path
  // (match, literal, rep0) started.
  static constexpr int single_step = -2;  // one packet from prev_index
  static constexpr int dual_step = -1;    // a literal at prev_index - 1, then rep0

  // Takes the path only when it is strictly cheaper, so among equal costs
  // the first offer stays.
  void offer(int new_cost, int new_code, int new_prev_index, int new_prev_index2) {
    if (new_cost < cost) {
      cost = new_cost;
      code = new_code;
      prev_index = new_prev_index;
      prev_index2 = new_prev_index2;
    }
  }

  int state;
  int cost;
  int code;
  int prev_index;
  int prev_index2;
  int reps[rep_distances];
};

class LZ_encoder : public LZ_encoder_base {
 public:
  // heads: [0, 1024) two-byte keys, [1024, 66560) three-byte keys, then the
  // four-byte tree roots.
  static constexpr int two_byte_heads = 1024;
  static constexpr int small_heads = two_byte_heads + 65536;
  static constexpr int max_steps = 8192;
  static constexpr int infinite_cost = 0x0FFFFFFF;

  // dict_size must be codable (4 KiB to 512 MiB) and match_length_limit
  // within 5 to 273. Throws std::bad_alloc, or Error "Read error".
  LZ_encoder(int dict_size, int match_length_limit, Byte_source source, Byte_sink sink);

  void start_next_member() override;
  bool compress_member(uint64_t member_size_limit) override;

  // Lists the earlier occurrences of the coming bytes, one per length in
  // increasing length, into out (when given), and enters the current
  // position into the search structures. Returns the number listed.
  int collect_candidates(Match_candidate* out);

  // Plans the packets of the next batch from the current position; returns
  // the number of positions they cover, which the window has moved over.
  int plan_steps(const int reps[rep_distances], int state);

  // Turns the cheapest path to steps[end] into a forward list of packets.
  static void trace_back(Parse_step steps[], int end);

  const Parse_step* planned_steps() const { return steps; }

 private:
  struct Tree_walk;
  void start_search(int at, int cyclic_pos, uint32_t key2, uint32_t key3, uint32_t key4,
                    Match_candidate* out, Tree_walk& walk);
  // Extends the last candidate beyond the search limit when it reached it.
  int longest_candidate(int count);
  // Equal bytes at offsets start .. limit - 1 against the bytes dis back.
  int equal_run(int dis, int start, int limit) const {
    const uint8_t* const data = buffer + pos + start;
    return equal_length(data, data - dis, limit - start);
  }
  void move_and_enter(int n);
  void settle_step(int cur);
  void offer_from(int cur, int& num_trials, int count, int newlen);
  void widen(int& num_trials, int n);
  void offer_new_matches(int& num_trials, int cur, int start_len, int count, int nm, int ps, int triable,
                         int state_after);
  void offer_literal_rep0_after(int& num_trials, int cur, int len, int dis, int triable,
                                int pos_state, int state_after, int cost, int code);
  // Batches, new distances and new distances of 128 and up left before
  // the cost caches are recomputed.
  struct Countdowns {
    int batch = 0;
    int distance = 0;
    int align = 0;
  };
  void refresh_costs(Countdowns& countdowns, const Countdowns& intervals);
  void code_packet(int code, int len, int remaining, int reps[rep_distances], int& state,
                   Countdowns& countdowns);

  int literal_cost(int state, uint8_t prev_byte, uint8_t byte, uint8_t match_byte) const {
    const Adaptive_bit* const probs = models.literal_probs[literal_context(prev_byte)];
    return state_is_literal(state) ? byte_tree_cost(probs, byte) : matched_literal_cost(probs, byte, match_byte);
  }
  int rep_index_cost(int rep, int state, int pos_state) const {
    if (rep == 0)
      return bit_cost(models.rep0_probs[state], 0) + bit_cost(models.long_rep0_probs[state][pos_state], 1);
    const int cost = bit_cost(models.rep0_probs[state], 1);
    if (rep == 1) return cost + bit_cost(models.rep1_probs[state], 0);
    return cost + bit_cost(models.rep1_probs[state], 1) + bit_cost(models.rep2_probs[state], rep - 2);
  }
  int short_rep_cost(int state, int pos_state) const {
    return bit_cost(models.rep0_probs[state], 0) + bit_cost(models.long_rep0_probs[state][pos_state], 0);
  }
  int pos_state() const { return int(data_position() & pos_state_mask); }

  int search_depth;
  int match_length_limit;
  Length_cost_table match_length_costs;
  Length_cost_table rep_length_costs;
  int candidate_count = 0;
  Match_candidate candidates[max_match_len + 1];
  // What collect_candidates found for the position after the last searched
  // one, at data position ahead_position; ahead_count -1 when nothing.
  Match_candidate ahead_candidates[max_match_len + 1];
  int ahead_count = -1;
  uint64_t ahead_position = 0;
  Parse_step steps[max_steps];
  Distance_cost_tables distance_costs;
};
