#include "price_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lzma_model.h"

namespace {

TEST(BitCostTable, ApproximatesTheInformationContent) {
  const struct {
    int k;
    int cost;
  } known[] = {{0, 640}, {1, 539}, {64, 192}, {128, 128}, {255, 65}, {256, 64}, {511, 1}};
  for (const auto& c : known) EXPECT_EQ(bit_cost_table[c.k], c.cost) << c.k;
  for (int k = 0; k < 512; ++k) {
    const double exact = 64 * std::log2(2048.0 / (4 * k + 2));
    EXPECT_NEAR(bit_cost_table[k], exact, 1.5) << k;
    if (k > 0) {
      EXPECT_LE(bit_cost_table[k], bit_cost_table[k - 1]) << k;
    }
  }
  // The extreme probabilities stay inside the table.
  EXPECT_EQ(bit_cost(Adaptive_bit{1}, 1), bit_cost_table[511]);
  EXPECT_EQ(bit_cost(Adaptive_bit{2047}, 0), bit_cost_table[511]);
  EXPECT_EQ(bit_cost(Adaptive_bit{1}, 0), bit_cost_table[0]);
}

// The slot from its definition: the code itself below 4, else twice the
// index of the top bit plus the bit below it.
int reference_slot(uint32_t dis) {
  if (dis < 4) return int(dis);
  const int top = 31 - __builtin_clz(dis);
  return 2 * top + int((dis >> (top - 1)) & 1);
}

TEST(DistanceSlot, StandardSlotsAtEveryBoundary) {
  const struct {
    uint32_t dis;
    int slot;
  } known[] = {{0, 0},  {3, 3},        {4, 4},        {5, 4},         {6, 5},
               {1023, 19}, {1024, 20}, {(1u << 19) - 1, 37}, {1u << 19, 38}, {0xFFFFFFFFu, 63}};
  for (const auto& c : known) EXPECT_EQ(distance_slot(c.dis), c.slot) << c.dis;
  for (uint32_t dis = 0; dis < (1u << 20); ++dis) ASSERT_EQ(distance_slot(dis), reference_slot(dis)) << dis;
  // Both sides of every point where the slot changes, up to 32 bits.
  for (int bit = 2; bit < 32; ++bit)
    for (const uint32_t edge : {1u << bit, 3u << (bit - 1)})
      for (const uint32_t dis : {edge - 1, edge, edge + 1})
        EXPECT_EQ(distance_slot(dis), reference_slot(dis)) << dis;
}

TEST(TreeCosts, FreshModelsCostOneBitPerBit) {
  const Lzma_models fresh;
  EXPECT_EQ(tree_cost(fresh.slot_probs[0], 6, 37), 6 * 64);
  EXPECT_EQ(reverse_tree_cost(fresh.align_probs, 4, 9), 4 * 64);
  EXPECT_EQ(tree_cost(fresh.match_length_probs.low_trees[2], 3, 5), 3 * 64);
  EXPECT_EQ(byte_tree_cost(fresh.literal_probs[1], 0xA5), 8 * 64);
  EXPECT_EQ(matched_literal_cost(fresh.literal_probs[1], 0xA5, 0x5A), 8 * 64);
}

// Adapted probabilities that differ from node to node.
void scramble(Adaptive_bit* probs, int count, uint32_t seed) {
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    probs[i].probability = 1 + (seed >> 8) % 2047;
  }
}

TEST(TreeCosts, SumOfTheBitsTheCoderWouldWrite) {
  Adaptive_bit probs[0x300];
  scramble(probs, 0x300, 3);
  for (uint32_t symbol = 0; symbol < 256; symbol += 7) {
    // High bit first from node 1, and low bit first.
    int forward = 0, reverse = 0;
    for (int i = 7, node = 1; i >= 0; --i) {
      const int b = (symbol >> i) & 1;
      forward += bit_cost(probs[node], b);
      node = 2 * node + b;
    }
    for (int i = 0, node = 1; i < 8; ++i) {
      const int b = (symbol >> i) & 1;
      reverse += bit_cost(probs[node], b);
      node = 2 * node + b;
    }
    EXPECT_EQ(tree_cost(probs, 8, symbol), forward) << symbol;
    EXPECT_EQ(reverse_tree_cost(probs, 8, symbol), reverse) << symbol;
  }
  // The whole table at once gives every symbol the same sum.
  int all8[256], all6[64];
  tree_costs<8>(probs, all8);
  tree_costs<6>(probs + 0x100, all6);
  for (uint32_t symbol = 0; symbol < 256; ++symbol) EXPECT_EQ(all8[symbol], tree_cost(probs, 8, symbol)) << symbol;
  for (uint32_t symbol = 0; symbol < 64; ++symbol)
    EXPECT_EQ(all6[symbol], tree_cost(probs + 0x100, 6, symbol)) << symbol;
  // A matched literal uses the nodes above 0x100 chosen by the match byte's
  // bits while they agree with the byte's, the plain tree after that.
  for (uint32_t byte = 0; byte < 256; byte += 5) {
    for (uint32_t match_byte = 0; match_byte < 256; match_byte += 11) {
      int expected = 0;
      bool same = true;
      for (int i = 7, node = 1; i >= 0; --i) {
        const int b = (byte >> i) & 1, mb = (match_byte >> i) & 1;
        expected += bit_cost(probs[same ? 0x100 + (mb << 8) + node : node], b);
        same = same && b == mb;
        node = 2 * node + b;
      }
      EXPECT_EQ(matched_literal_cost(probs, uint8_t(byte), match_byte), expected) << byte << " " << match_byte;
    }
  }
}

TEST(LengthCostTable, PricesOnlyTheLengthsBelowTheLimit) {
  const Length_probs fresh;
  // Choice bits plus tree bits at 64 each: 1 + 3, 2 + 3, 2 + 8.
  const auto fresh_cost = [](int length) { return 64 * (length < 10 ? 4 : length < 18 ? 5 : 10); };
  const struct {
    int limit, symbol_count, refresh_interval;
  } cases[] = {{5, 4, 4}, {10, 9, 9}, {12, 11, 11}, {13, 12, 1}, {18, 17, 1}, {273, 272, 1}};
  for (const auto& c : cases) {
    auto table = std::make_unique<Length_cost_table>(fresh, c.limit);
    EXPECT_EQ(table->symbol_count, c.symbol_count);
    EXPECT_EQ(table->refresh_interval, c.refresh_interval);
    table->refresh();
    for (int ps = 0; ps < pos_states; ++ps) {
      EXPECT_EQ(table->countdowns[ps], c.refresh_interval);
      for (int length = 2; length <= c.limit; ++length)
        EXPECT_EQ(table->cost(length, ps), fresh_cost(length)) << c.limit << " " << length;
    }
  }
}

TEST(LengthCostTable, RowsFollowTheirCountdowns) {
  Length_probs probs;
  const auto scramble_probs = [&](uint32_t seed) {
    scramble(&probs.at_least_10, 1, seed);
    scramble(&probs.at_least_18, 1, seed + 1);
    for (int ps = 0; ps < pos_states; ++ps) {
      scramble(probs.low_trees[ps], len_low_symbols, seed + 2 + ps);
      scramble(probs.mid_trees[ps], len_mid_symbols, seed + 6 + ps);
    }
    scramble(probs.high_tree, len_high_symbols, seed + 10);
  };
  // Up to a limit of 12 a row lasts for limit - 1 coded lengths.
  Length_cost_table short_table(probs, 12);
  short_table.refresh();
  const Length_cost_table fresh_short = short_table;
  scramble_probs(8);
  for (int i = 0; i < 10; ++i) short_table.count_down(3);
  short_table.refresh();
  EXPECT_EQ(short_table.cost(5, 3), fresh_short.cost(5, 3));
  short_table.count_down(3);
  short_table.refresh();
  EXPECT_EQ(short_table.cost(5, 3), bit_cost(probs.at_least_10, 0) + tree_cost(probs.low_trees[3], 3, 3));
  EXPECT_EQ(short_table.countdowns[3], 11);

  // Above 12 a row is due after every coded length; only position state 1
  // has had one.
  Length_cost_table table(probs, 20);
  table.refresh();
  const Length_cost_table before = table;
  scramble_probs(9);
  table.count_down(1);
  table.refresh();
  const int c0 = bit_cost(probs.at_least_10, 0);
  const int c1 = bit_cost(probs.at_least_10, 1) + bit_cost(probs.at_least_18, 0);
  const int c2 = bit_cost(probs.at_least_10, 1) + bit_cost(probs.at_least_18, 1);
  EXPECT_EQ(table.cost(4, 1), c0 + tree_cost(probs.low_trees[1], 3, 2));
  EXPECT_EQ(table.cost(12, 1), c1 + tree_cost(probs.mid_trees[1], 3, 2));
  for (int ps = 0; ps < pos_states; ++ps) {
    // The high lengths share one tree: recomputed in every row.
    EXPECT_EQ(table.cost(20, ps), c2 + tree_cost(probs.high_tree, 8, 2)) << ps;
    if (ps == 1) continue;
    for (int length = 2; length < 18; ++length) EXPECT_EQ(table.cost(length, ps), before.cost(length, ps));
  }
  // With no row due, even the high lengths stay as they are.
  const Length_cost_table refreshed = table;
  scramble_probs(10);
  table.refresh();
  for (int ps = 0; ps < pos_states; ++ps)
    for (int length = 2; length <= 20; ++length) EXPECT_EQ(table.cost(length, ps), refreshed.cost(length, ps));
}

// Dictionaries of every shape: powers of two, sizes between them, and the
// small sizes a short input leaves.
const uint32_t dictionary_sizes[] = {4096,     5000,      65536,       1536 * 1024, 3 << 20,
                                     24 << 20, 32 << 20,  (1u << 29) - (1u << 25), 1u << 29};

TEST(DistanceCostTables, SlotCountCoversTheDictionaryAndNoMore) {
  const struct {
    uint32_t dict_size;
    int slot_count;
  } known[] = {{4096, 24}, {1536 * 1024, 42}, {3 << 20, 44}, {24 << 20, 50}, {1u << 29, 58}};
  for (const auto& c : known) EXPECT_EQ(Distance_cost_tables::slots_for(c.dict_size), c.slot_count) << c.dict_size;
  for (const uint32_t dict_size : dictionary_sizes) {
    const int slot_count = Distance_cost_tables::slots_for(dict_size);
    EXPECT_LE(slot_count, Distance_cost_tables::max_slots);
    // The farthest distance needs the last slot or the one before it.
    EXPECT_LT(distance_slot(dict_size - 1), slot_count) << dict_size;
    EXPECT_GE(distance_slot(dict_size - 1), slot_count - 2) << dict_size;
  }
}

// With fresh models every modelled bit costs 64, so a distance costs 64 for
// each of its 6 slot bits and its bits below the slot. Under valgrind this
// also shows that no price of a distance inside the dictionary reads a slot
// cost that was never computed: the tables start uninitialised.
TEST(DistanceCostTables, EveryDistanceInTheDictionaryIsPriced) {
  const Lzma_models fresh;
  for (const uint32_t dict_size : dictionary_sizes) {
    auto tables = std::make_unique<Distance_cost_tables>(dict_size);
    tables->refresh_distance_costs(fresh);
    tables->refresh_align_costs(fresh);
    std::vector<uint32_t> distances = {dict_size - 1};
    for (int slot = 0; slot < 64; ++slot) {
      const int direct = slot < 4 ? 0 : (slot >> 1) - 1;
      const uint32_t first = slot < 4 ? uint32_t(slot) : uint32_t(2 | (slot & 1)) << direct;
      const uint32_t last = first + (uint32_t{1} << direct) - 1;
      for (const uint32_t dis : {first, last, first + (last - first) / 2})
        if (dis < dict_size) distances.push_back(dis);
    }
    for (const uint32_t dis : distances) {
      const int slot = reference_slot(dis);
      const int expected = 64 * (6 + (slot < 4 ? 0 : (slot >> 1) - 1));
      for (int ls = 0; ls < len_states; ++ls)
        ASSERT_EQ(tables->distance_cost(dis, ls), expected) << dict_size << " " << dis;
    }
  }
}

}  // namespace
