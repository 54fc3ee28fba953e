// The normal encoder's optimal parse. Step k of the graph is the state after
// the next k bytes. From every position reached, each packet kind and three
// fixed packet combinations are offered to the steps they lead to; a step
// keeps an offer only when it is strictly cheaper, so the order of the
// offers decides between equal costs and is part of the output format.
#include <algorithm>

#include "normal_encoder.h"

namespace {

// A repeat right after a literal always leads to this state.
constexpr int state_after_literal_rep = 8;
// The graph never reaches beyond this step.
constexpr int last_step = LZ_encoder::max_steps - 1;

}  // namespace

int LZ_encoder::longest_candidate(int count) {
  Match_candidate& last = candidates[count - 1];
  if (last.length == match_length_limit && last.length < max_match_len) {
    const int limit = std::min(stream_pos - pos, max_match_len);
    last.length += equal_run(int(last.dis) + 1, last.length, limit);
  }
  return last.length;
}

void LZ_encoder::move_and_enter(int n) {
  advance_pos();
  for (int i = 1; i < n; ++i) {
    collect_candidates(nullptr);
    advance_pos();
  }
}

void LZ_encoder::widen(int& num_trials, int n) {
  while (num_trials < n) steps[++num_trials].cost = infinite_cost;
}

// Offers the packet that covers len bytes from step cur (already priced at
// cost, leaving state_after), followed by a literal and a rep0 match at the
// packet's distance dis.
void LZ_encoder::offer_literal_rep0_after(int& num_trials, int cur, int len, int dis, int triable,
                                          int pos_state, int state_after, int cost, int code) {
  const uint8_t* const data = buffer + pos;
  const int lim2 = std::min(match_length_limit + len + 1, triable);
  if (lim2 <= len + 1 || data[len + 1] != data[len + 1 - dis]) return;
  const int len2 = equal_run(dis, len + 1, lim2);
  if (len2 < 2) return;
  const int ps2 = (pos_state + len) & pos_state_mask;
  const int st3 = state_after_literal(state_after);
  const int ps3 = (ps2 + 1) & pos_state_mask;
  const int c2 = cost + bit_cost(models.match_probs[state_after][ps2], 0) +
                 matched_literal_cost(models.literal_probs[literal_context(data[len - 1])], data[len],
                                      data[len - dis]) +
                 bit_cost(models.match_probs[st3][ps3], 1) + bit_cost(models.rep_probs[st3], 1) +
                 rep_index_cost(0, st3, ps3) + rep_length_costs.cost(len2, ps3);
  widen(num_trials, cur + len + 1 + len2);
  steps[cur + len + 1 + len2].offer(c2, code, cur + len + 1, cur);
}

int LZ_encoder::plan_steps(const int reps[rep_distances], const int state) {
  int count, main_len;
  if (candidate_count > 0) {
    count = candidate_count;
    candidate_count = 0;
    main_len = candidates[count - 1].length;
  } else {
    count = collect_candidates(candidates);
    main_len = count > 0 ? longest_candidate(count) : 0;
  }

  int replen[rep_distances];
  int best = 0;
  const int rep_limit = std::min(stream_pos - pos, max_match_len);
  for (int i = 0; i < rep_distances; ++i) {
    replen[i] = equal_run(reps[i] + 1, 0, rep_limit);
    if (replen[i] > replen[best]) best = i;
  }
  // A long repeat or match is taken at once, the repeat first.
  if (replen[best] >= match_length_limit) {
    steps[0].cost = replen[best];
    steps[0].code = best;
    move_and_enter(replen[best]);
    return replen[best];
  }
  if (main_len >= match_length_limit) {
    steps[0].cost = main_len;
    steps[0].code = int(candidates[count - 1].dis) + new_match_code_base;
    move_and_enter(main_len);
    return main_len;
  }

  // The first position: its state and distances are the caller's.
  int num_trials;
  {
    const uint8_t cur_byte = buffer[pos], prev_byte = buffer[pos - 1];
    const uint8_t match_byte = buffer[pos - reps[0] - 1];
    const int ps = pos_state();
    const Adaptive_bit& mp = models.match_probs[state][ps];
    Parse_step& next = steps[1];
    next.cost = bit_cost(mp, 0) + literal_cost(state, prev_byte, cur_byte, match_byte);
    next.code = literal_code;
    next.prev_index = 0;
    next.prev_index2 = Parse_step::single_step;
    const int match_cost = bit_cost(mp, 1);
    const int rep_match_cost = match_cost + bit_cost(models.rep_probs[state], 1);
    if (match_byte == cur_byte) {
      const int c = rep_match_cost + short_rep_cost(state, ps);
      if (c < next.cost) {
        next.cost = c;
        next.code = 0;
      }
    }
    if (std::max(main_len, replen[best]) < 2) {
      steps[0].cost = 1;
      steps[0].code = next.code;
      advance_pos();
      return 1;
    }
    steps[0].state = state;
    std::copy_n(reps, rep_distances, steps[0].reps);
    num_trials = 1;
    widen(num_trials, std::max(main_len, replen[best]));

    for (int i = 0; i < rep_distances; ++i) {
      if (replen[i] < 2) continue;
      const int c = rep_match_cost + rep_index_cost(i, state, ps);
      for (int len = 2; len <= replen[i]; ++len)
        steps[len].offer(c + rep_length_costs.cost(len, ps), i, 0, Parse_step::single_step);
    }
    if (replen[0] < main_len) {
      const int nm = match_cost + bit_cost(models.rep_probs[state], 0);
      offer_new_matches(num_trials, 0, std::max(replen[0] + 1, 2), count, nm, ps, 0, -1);
    }
  }

  for (int cur = 1;; ++cur) {
    advance_pos();
    if (cur >= num_trials) {
      trace_back(steps, cur);
      return cur;
    }
    const int new_count = collect_candidates(candidates);
    const int newlen = new_count > 0 ? longest_candidate(new_count) : 0;
    if (newlen >= match_length_limit) {
      candidate_count = new_count;  // the next call starts with them
      trace_back(steps, cur);
      return cur;
    }
    settle_step(cur);
    offer_from(cur, num_trials, new_count, newlen);
  }
}

// Gives step cur the state and distances of the path that won it.
inline void LZ_encoder::settle_step(int cur) {
  Parse_step& step = steps[cur];
  if (step.prev_index2 == Parse_step::single_step) {
    const Parse_step& prev = steps[step.prev_index];
    if (step.prev_index + 1 == cur)
      step.state = step.code == 0 ? state_after_short_rep(prev.state) : state_after_literal(prev.state);
    else
      step.state = step.code < new_match_code_base ? state_after_rep(prev.state) : state_after_match(prev.state);
    std::copy_n(prev.reps, rep_distances, step.reps);
  } else {
    step.state = state_after_literal_rep;
    const int from = step.prev_index2 == Parse_step::dual_step ? step.prev_index - 1 : step.prev_index2;
    std::copy_n(steps[from].reps, rep_distances, step.reps);
  }
  update_reps(step.code, step.reps);
}

// Offers every packet and combination that starts at the settled step cur,
// in the order that decides ties: the literal, the one-byte repeat, literal
// and rep0, the repeats (each followed by its combination), then the new
// matches by increasing length.
inline void LZ_encoder::offer_from(int cur, int& num_trials, int count, int newlen) {
  const Parse_step& step = steps[cur];
  const int st = step.state;
  const int ps = pos_state();
  const uint8_t* const data = buffer + pos;
  const uint8_t cur_byte = data[0], prev_byte = data[-1];
  const uint8_t match_byte = data[-step.reps[0] - 1];
  const Adaptive_bit& mp = models.match_probs[st][ps];

  Parse_step& next = steps[cur + 1];
  const int next_cost = step.cost + bit_cost(mp, 0) + literal_cost(st, prev_byte, cur_byte, match_byte);
  next.offer(next_cost, literal_code, cur, Parse_step::single_step);
  const int match_cost = step.cost + bit_cost(mp, 1);
  const int rep_match_cost = match_cost + bit_cost(models.rep_probs[st], 1);
  // Here the one-byte repeat also wins a tie with the literal.
  if (match_byte == cur_byte && next.code != 0 && next.prev_index2 == Parse_step::single_step) {
    const int c = rep_match_cost + short_rep_cost(st, ps);
    if (c <= next.cost) {
      next.cost = c;
      next.code = 0;
      next.prev_index = cur;
    }
  }

  const int triable = std::min(stream_pos - pos, last_step - cur);
  if (triable < 2) return;
  const int len_limit = std::min(triable, match_length_limit);

  if (match_byte != cur_byte && next.prev_index != cur) {
    const int lim = std::min(match_length_limit + 1, triable);
    const int dis = step.reps[0] + 1;
    if (lim >= 2 && data[1] == data[1 - dis]) {
      const int len = equal_run(dis, 1, lim);
      if (len >= 2) {
        const int st2 = state_after_literal(st);
        const int ps2 = (ps + 1) & pos_state_mask;
        const int c = next_cost + bit_cost(models.match_probs[st2][ps2], 1) + bit_cost(models.rep_probs[st2], 1) +
                      rep_index_cost(0, st2, ps2) + rep_length_costs.cost(len, ps2);
        widen(num_trials, cur + 1 + len);
        steps[cur + 1 + len].offer(c, 0, cur + 1, Parse_step::dual_step);
      }
    }
  }

  int start_len = 2;
  for (int i = 0; i < rep_distances; ++i) {
    const int dis = step.reps[i] + 1;
    if (data[0] != data[-dis] || data[1] != data[1 - dis]) continue;
    const int len = 2 + equal_run(dis, 2, len_limit);
    widen(num_trials, cur + len);
    const int c = rep_match_cost + rep_index_cost(i, st, ps);
    for (int l = 2; l <= len; ++l)
      steps[cur + l].offer(c + rep_length_costs.cost(l, ps), i, cur, Parse_step::single_step);
    if (i == 0) start_len = len + 1;  // new matches must beat rep0's length
    offer_literal_rep0_after(num_trials, cur, len, dis, triable, ps, state_after_rep(st),
                             c + rep_length_costs.cost(len, ps), i);
  }

  if (start_len > newlen || newlen > len_limit) return;
  const int nm = match_cost + bit_cost(models.rep_probs[st], 0);
  widen(num_trials, cur + newlen);
  offer_new_matches(num_trials, cur, start_len, count, nm, ps, triable, state_after_match(st));
}

// Offers a new match from step cur at every length from start_len to the
// longest candidate's, each at the distance of the first candidate that
// long; nm is the cost up to the length. When state_after is 0 or more,
// each candidate's own length is followed by its literal and rep0 offer.
void LZ_encoder::offer_new_matches(int& num_trials, int cur, int start_len, int count, int nm, int ps,
                                   int triable, int state_after) {
  // The distance cost depends on the length only below this one.
  constexpr int shared_length_state = min_match_len + len_states - 1;
  int k = 0;
  while (candidates[k].length < start_len) ++k;
  int len = start_len;
  for (; k < count; ++k) {
    const uint32_t dis = candidates[k].dis;
    const int code = int(dis) + new_match_code_base;
    const int end = candidates[k].length;
    for (; len <= end && len < shared_length_state; ++len) {
      const int c = nm + match_length_costs.cost(len, ps) + distance_costs.distance_cost(dis, len_state(len));
      steps[cur + len].offer(c, code, cur, Parse_step::single_step);
    }
    if (len <= end) {
      const int base = nm + distance_costs.distance_cost(dis, len_states - 1);
      for (; len <= end; ++len)
        steps[cur + len].offer(base + match_length_costs.cost(len, ps), code, cur, Parse_step::single_step);
    }
    if (state_after >= 0) {
      const int c = nm + match_length_costs.cost(end, ps) + distance_costs.distance_cost(dis, len_state(end));
      offer_literal_rep0_after(num_trials, cur, end, int(dis) + 1, triable, ps, state_after, c, code);
    }
  }
}

void LZ_encoder::trace_back(Parse_step steps[], int end) {
  int code = steps[end].code;
  for (int cur = end; cur > 0;) {
    Parse_step& step = steps[cur];
    const int prev = step.prev_index;
    int new_code = code;
    if (step.prev_index2 != Parse_step::single_step) {
      // Split the combination back into its packets.
      steps[prev].code = literal_code;
      steps[prev].prev_index = prev - 1;
      steps[prev].prev_index2 = Parse_step::single_step;
      if (step.prev_index2 >= 0) {
        steps[prev - 1].code = code;
        steps[prev - 1].prev_index = step.prev_index2;
        steps[prev - 1].prev_index2 = Parse_step::single_step;
        new_code = 0;
      }
    }
    steps[prev].cost = cur - prev;
    code = steps[prev].code;
    steps[prev].code = new_code;
    cur = prev;
  }
}
