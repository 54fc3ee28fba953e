// What coding a bit, a symbol, a length or a distance would cost now, in
// units of 1/64 bit, given the current adaptive probabilities. The two
// process-wide tables are built at compile time, so they are ready before
// the first file is compressed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "lzma_model.h"

// Entry k: the cost of an event whose probability is (4k + 2) / 2048,
// approximately 64 * log2(2048 / (4k + 2)).
constexpr std::array<int16_t, 512> make_bit_cost_table() {
  std::array<int16_t, 512> table{};
  for (uint32_t k = 0; k < table.size(); ++k) {
    uint32_t x = 4 * k + 2;
    int bits = 0;
    // Squaring six times gains one binary digit of the logarithm each time.
    for (int i = 0; i < 6; ++i) {
      x *= x;
      bits *= 2;
      while (x > 0xFFFF) {
        x >>= 1;
        ++bits;
      }
    }
    table[k] = int16_t(11 * 64 - (bits + 15));
  }
  return table;
}

// Entry d: the distance slot of the distance code d.
constexpr std::array<uint8_t, 1024> make_distance_slot_table() {
  std::array<uint8_t, 1024> table{};
  int d = 0;
  for (; d < start_dist_model; ++d) table[d] = uint8_t(d);
  for (int slot = start_dist_model; d < int(table.size()); ++slot)
    for (int n = 1 << ((slot >> 1) - 1); n > 0; --n) table[d++] = uint8_t(slot);
  return table;
}

inline constexpr std::array<int16_t, 512> bit_cost_table = make_bit_cost_table();
inline constexpr std::array<uint8_t, 1024> distance_slot_table = make_distance_slot_table();

inline int bit_cost(const Adaptive_bit& p, int bit) {
  return bit_cost_table[(bit ? bit_model_total - p.probability : p.probability) >> 2];
}

// A symbol through a bit tree, high bit first.
inline int tree_cost(const Adaptive_bit probs[], int bits, uint32_t symbol) {
  int cost = 0;
  uint32_t node = 1;
  for (int i = bits - 1; i >= 0; --i) {
    const uint32_t b = (symbol >> i) & 1;
    cost += bit_cost(probs[node], int(b));
    node = 2 * node + b;
  }
  return cost;
}

// A symbol through a bit tree, low bit first.
inline int reverse_tree_cost(const Adaptive_bit probs[], int bits, uint32_t symbol) {
  int cost = 0;
  uint32_t node = 1;
  for (int i = 0; i < bits; ++i) {
    const uint32_t b = (symbol >> i) & 1;
    cost += bit_cost(probs[node], int(b));
    node = 2 * node + b;
  }
  return cost;
}

// tree_cost of every symbol below 1 << bits into costs: the sums of
// tree_cost, each shared part of the paths added once.
template <int bits>
inline void tree_costs(const Adaptive_bit probs[], int costs[1 << bits]) {
  int node_costs[2 << bits];
  node_costs[1] = 0;
  for (int node = 1; node < (1 << bits); ++node) {
    node_costs[2 * node] = node_costs[node] + bit_cost(probs[node], 0);
    node_costs[2 * node + 1] = node_costs[node] + bit_cost(probs[node], 1);
  }
  for (int symbol = 0; symbol < (1 << bits); ++symbol) costs[symbol] = node_costs[(1 << bits) + symbol];
}

inline int byte_tree_cost(const Adaptive_bit probs[256], uint32_t symbol) {
  return tree_cost(probs, 8, symbol);
}

// The mirror of File_range_encoder::put_matched_literal.
inline int matched_literal_cost(const Adaptive_bit probs[0x300], uint8_t byte, uint32_t match_byte) {
  uint32_t mask = 0x100;
  uint32_t s = byte + 0x100u;
  uint32_t m = match_byte;
  int cost = 0;
  for (int i = 0; i < 8; ++i) {
    m <<= 1;
    const uint32_t match_bit = m & mask;
    const uint32_t node = mask + match_bit + (s >> 8);
    s <<= 1;
    cost += bit_cost(probs[node], int((s >> 8) & 1));
    mask &= ~(match_bit ^ s);
  }
  return cost;
}

// The standard slot of a distance code (distance - 1): the code itself
// below 4, else twice the index of its top bit plus the bit below it.
inline int distance_slot(uint32_t dis) {
  if (dis < (1u << 10)) return distance_slot_table[dis];
  if (dis < (1u << 19)) return distance_slot_table[dis >> 9] + 18;
  if (dis < (1u << 28)) return distance_slot_table[dis >> 18] + 36;
  return distance_slot_table[dis >> 27] + 54;
}

// The cost of every length of one length model, by position state. Rows are
// recomputed only when their countdown has run out, so the costs lag behind
// the probabilities in a fixed way that the output depends on.
struct Length_cost_table {
  static constexpr int max_symbols = max_match_len - min_match_len + 1;  // 272

  Length_cost_table(const Length_probs& probs, int match_length_limit)
      : probs(&probs),
        symbol_count(match_length_limit - 1),
        refresh_interval(match_length_limit <= 12 ? match_length_limit - 1 : 1) {}

  int cost(int length, int pos_state) const { return costs[pos_state][length - min_match_len]; }
  void count_down(int pos_state) { --countdowns[pos_state]; }
  void reset_countdowns() { countdowns[0] = countdowns[1] = countdowns[2] = countdowns[3] = 0; }
  void refresh();

  const Length_probs* probs;
  int symbol_count;
  int refresh_interval;
  int costs[pos_states][max_symbols];  // computed by the first refresh
  int countdowns[pos_states] = {};
};

// The distance cost caches of the normal encoder. Only the slots a distance
// inside the dictionary can have are priced.
struct Distance_cost_tables {
  static constexpr int max_slots = 58;

  explicit Distance_cost_tables(uint32_t dict_size) : slot_count(slots_for(dict_size)) {}

  // Every distance code below dict_size has a slot below this.
  static int slots_for(uint32_t dict_size) { return 2 * std::bit_width(dict_size - 1); }

  void refresh_distance_costs(const Lzma_models& models);
  void refresh_align_costs(const Lzma_models& models);

  int distance_cost(uint32_t dis, int length_state) const {
    if (dis < uint32_t(full_distances)) return distance_costs[length_state][dis];
    return slot_costs[length_state][distance_slot(dis)] + align_costs[dis & (align_size - 1)];
  }

  // The caches are computed by the first refresh of every member.
  int slot_costs[len_states][max_slots];
  int distance_costs[len_states][full_distances];
  int align_costs[align_size];
  int slot_count;
};
