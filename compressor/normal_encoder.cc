#include "normal_encoder.h"

namespace {

// History kept in front of the dictionary covers a whole batch, so the
// packets of a batch can still be coded after the window slid under it.
constexpr int normal_keep_before = LZ_encoder::max_steps;
// Look-ahead past the scan limit: a match, a literal and a repeat after it.
constexpr int normal_keep_after = 2 * max_match_len + 1;
constexpr int normal_window_factor = 2;
constexpr int tree_link_factor = 2;

}  // namespace

LZ_encoder::LZ_encoder(int dict_size, int match_length_limit, Byte_source source, Byte_sink sink)
    : LZ_encoder_base(normal_keep_before, dict_size, normal_keep_after, normal_window_factor,
                      small_heads, tree_link_factor, source, sink),
      search_depth(match_length_limit == max_match_len ? 256 : match_length_limit / 2 + 16),
      match_length_limit(match_length_limit),
      match_length_costs(models.match_length_probs, match_length_limit),
      rep_length_costs(models.rep_length_probs, match_length_limit),
      distance_costs(uint32_t(this->dict_size)) {}

void LZ_encoder::start_next_member() {
  LZ_encoder_base::start_next_member();
  match_length_costs.reset_countdowns();
  rep_length_costs.reset_countdowns();
  candidate_count = 0;
  ahead_count = -1;
}

bool LZ_encoder::compress_member(uint64_t member_size_limit) {
  // With few lengths the costs are refreshed rarely, trading ratio for speed.
  const bool few_lengths = match_length_limit <= 12;
  const Countdowns intervals{match_length_limit <= 36 ? 4093 : 1013, few_lengths ? 512 : 1,
                             few_lengths ? 16 : 1};
  Countdowns countdowns;
  int reps[rep_distances] = {0, 0, 0, 0};
  int state = 0;
  if (!at_member_start()) return false;
  if (!data_finished()) {
    // The first byte: a plain literal after an implied 0 byte.
    const uint8_t first = buffer[pos];
    put_literal(state, 0, 0, first, 0);
    update_crc(&first, 1);
    collect_candidates(nullptr);
    advance_pos();
  }
  while (!data_finished()) {
    // Pending candidates were found with the costs of the last batch.
    if (countdowns.batch <= 0 && candidate_count == 0) refresh_costs(countdowns, intervals);
    release_history();
    const int ahead = plan_steps(reps, state);
    for (int i = 0, remaining = ahead; remaining > 0;) {
      const int len = steps[i].cost;
      code_packet(steps[i].code, len, remaining, reps, state, countdowns);
      remaining -= len;
      i += len;
      if (member_full(member_size_limit)) {
        // The next member starts with the first byte not coded.
        if (!rewind(remaining)) return false;
        close_member(state);
        return true;
      }
    }
    countdowns.batch -= ahead;
  }
  close_member(state);
  return true;
}

void LZ_encoder::refresh_costs(Countdowns& countdowns, const Countdowns& intervals) {
  if (countdowns.distance <= 0) {
    distance_costs.refresh_distance_costs(models);
    countdowns.distance = intervals.distance;
  }
  if (countdowns.align <= 0) {
    distance_costs.refresh_align_costs(models);
    countdowns.align = intervals.align;
  }
  match_length_costs.refresh();
  rep_length_costs.refresh();
  countdowns.batch = intervals.batch;
}

// Codes the packet whose first byte lies `remaining` positions behind pos.
void LZ_encoder::code_packet(int code, int len, int remaining, int reps[rep_distances], int& state,
                             Countdowns& countdowns) {
  const uint8_t* const data = buffer + pos - remaining;
  const int ps = int((data_position() - uint64_t(remaining)) & pos_state_mask);
  update_crc(data, len);
  if (code == literal_code) {
    put_literal(state, ps, data[-1], data[0], data[-reps[0] - 1]);
  } else if (code < new_match_code_base) {
    update_reps(code, reps);
    put_rep_match(state, code, len, ps);
    if (len > 1) rep_length_costs.count_down(ps);
  } else {
    const uint32_t dis = uint32_t(code - new_match_code_base);
    update_reps(code, reps);
    put_new_match(state, dis, len, ps);
    if (dis >= uint32_t(full_distances)) --countdowns.align;
    --countdowns.distance;
    match_length_costs.count_down(ps);
  }
}
