#include "prefix_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::shared_ptr<const int> object(int value) { return std::make_shared<const int>(value); }

// The longest prefix kept wins, up to the length asked for; a prefix of
// other choices is no match.
TEST(PrefixCache, LongestPrefixUpToTheLengthAsked) {
  Prefix_cache<int> cache(8);
  cache.keep({0, 1, 2}, 1, object(1));
  cache.keep({0, 1, 2}, 2, object(2));
  cache.keep({1, 1}, 2, object(3));
  struct Lookup {
    std::vector<int> choices;
    size_t max_length;
    int value;  // 0: none
    size_t length;
  };
  for (const Lookup& lookup : std::vector<Lookup>{{{0, 1, 2, 3}, 3, 2, 2},
                                                  {{0, 1, 2, 3}, 1, 1, 1},
                                                  {{0, 2, 1}, 3, 1, 1},
                                                  {{1, 1, 0}, 2, 3, 2},
                                                  {{1, 0}, 2, 0, 0},
                                                  {{0, 1}, 0, 0, 0}}) {
    const auto [found, length] = cache.longest(lookup.choices, lookup.max_length);
    EXPECT_EQ(found ? *found : 0, lookup.value) << lookup.choices.size() << " " << lookup.max_length;
    EXPECT_EQ(length, lookup.length);
  }
  EXPECT_TRUE(cache.has({0, 1, 7}, 2));
  EXPECT_FALSE(cache.has({0, 2}, 2));
}

// The first object kept under a prefix stays; beyond the capacity the one
// used longest ago goes, while a holder keeps its own.
TEST(PrefixCache, KeepsTheFirstAndDropsTheLeastRecentlyUsed) {
  Prefix_cache<int> cache(2);
  cache.keep({1}, 1, object(1));
  cache.keep({1}, 1, object(9));
  EXPECT_EQ(*cache.longest({1}, 1).first, 1);
  cache.keep({2}, 1, object(2));
  const auto held = cache.longest({1}, 1).first;  // {2} is now the least recent
  cache.keep({3}, 1, object(3));
  EXPECT_TRUE(cache.has({1}, 1));
  EXPECT_FALSE(cache.has({2}, 1));
  EXPECT_TRUE(cache.has({3}, 1));
  cache.keep({4}, 1, object(4));
  EXPECT_FALSE(cache.has({1}, 1));
  EXPECT_EQ(*held, 1);
}

}  // namespace
