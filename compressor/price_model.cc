/*
 * Fills the caches behind cost() and distance_cost(), so that pricing a length or distance is a
 * few array reads. Length rows follow a countdown per position state. A short distance's cost is
 * its slot cost plus its middle bits, while longer ones leave the low align bits to align_costs,
 * refreshed separately.
 */
#include "price_model.h"

#include <algorithm>

void Length_cost_table::refresh() {
  bool refreshed = false;
  const int low_count = std::min(len_low_symbols, symbol_count);
  const int mid_end = std::min(len_low_symbols + len_mid_symbols, symbol_count);
  for (int ps = 0; ps < pos_states; ++ps) {
    if (countdowns[ps] > 0) continue;
    countdowns[ps] = refresh_interval;
    refreshed = true;
    const int c0 = bit_cost(probs->at_least_10, 0);
    for (int i = 0; i < low_count; ++i)
      costs[ps][i] = c0 + tree_cost(probs->low_trees[ps], len_low_bits, uint32_t(i));
    const int c1 = bit_cost(probs->at_least_10, 1) + bit_cost(probs->at_least_18, 0);
    for (int i = len_low_symbols; i < mid_end; ++i)
      costs[ps][i] = c1 + tree_cost(probs->mid_trees[ps], len_mid_bits, uint32_t(i - len_low_symbols));
  }
  // One expired row is enough to reprice the high lengths, even in rows whose countdown is still
  // running.
  if (!refreshed) return;
  // The high lengths share one tree, so all four rows get the same costs.
  constexpr int high_start = len_low_symbols + len_mid_symbols;
  if (symbol_count <= high_start) return;
  const int c2 = bit_cost(probs->at_least_10, 1) + bit_cost(probs->at_least_18, 1);
  int high_costs[len_high_symbols];
  tree_costs<len_high_bits>(probs->high_tree, high_costs);
  for (int i = high_start; i < symbol_count; ++i) {
    const int cost = c2 + high_costs[i - high_start];
    for (int ps = 0; ps < pos_states; ++ps) costs[ps][i] = cost;
  }
}

void Distance_cost_tables::refresh_distance_costs(const Lzma_models& models) {
  // Middle bits of the short distances; the same in every length state.
  for (int dis = start_dist_model; dis < full_distances; ++dis) {
    const int slot = distance_slot_table[dis];
    const int direct = (slot >> 1) - 1;
    const int base = (2 | (slot & 1)) << direct;
    // Reverse trees of successive slots lie packed, and base - slot makes node 1 land on each
    // one's first entry. For dis 9, slot 6 gives direct 2, base 8, offset 2 and symbol 1.
    const int c = reverse_tree_cost(models.distance_probs + base - slot, direct, uint32_t(dis - base));
    for (int ls = 0; ls < len_states; ++ls) distance_costs[ls][dis] = c;
  }
  for (int ls = 0; ls < len_states; ++ls) {
    int symbol_costs[dist_slots];
    tree_costs<dist_slot_bits>(models.slot_probs[ls], symbol_costs);
    // Runs to end_dist_model even if slot_count is smaller, because the short distances below read
    // these slots.
    for (int s = 0; s < end_dist_model; ++s) slot_costs[ls][s] = symbol_costs[s];
    // Direct bits above the four align bits cost one bit each.
    for (int s = end_dist_model; s < slot_count; ++s) slot_costs[ls][s] = symbol_costs[s] + ((s >> 1) - 5) * 64;
    for (int dis = 0; dis < start_dist_model; ++dis) distance_costs[ls][dis] = slot_costs[ls][dis];
    // The loop at the top assigned the middle-bit costs afresh, so this addition does not pile up
    // across refreshes.
    for (int dis = start_dist_model; dis < full_distances; ++dis)
      distance_costs[ls][dis] += slot_costs[ls][distance_slot_table[dis]];
  }
}

void Distance_cost_tables::refresh_align_costs(const Lzma_models& models) {
  for (int i = 0; i < align_size; ++i)
    align_costs[i] = reverse_tree_cost(models.align_probs, align_bits, uint32_t(i));
}
