/*
 * Checks that si_number_text shortens a number only when no digits are lost, and that its results
 * live in eight buffers used in turn.
 */
#include "range_decompress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SiNumberText, ExactPrefixes) {
  // 1001000 becomes 1001 k and goes no further, as 1001 is not a multiple of 1000; 1500 is not one
  // either and stays whole.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 "},
      {999, "999 "},
      {1000, "1 k"},
      {1500, "1500 "},
      {3000, "3 k"},
      {1001000, "1001 k"},
      {5000000, "5 M"},
      {1000000000000000000ull, "1 E"},
      {10000000000000000000ull, "10 E"},
      {18446744073709551615ull, "18446744073709551615 "},
  };
  for (const auto& [number, text] : cases) EXPECT_STREQ(si_number_text(number), text) << number;
}

TEST(SiNumberText, EightTextsStayValid) {
  std::vector<const char*> texts;
  for (uint64_t i = 1; i <= 8; ++i) texts.push_back(si_number_text(i * 1000));
  for (uint64_t i = 1; i <= 8; ++i)
    EXPECT_EQ(std::string(texts[i - 1]), std::to_string(i) + " k");
  // The ninth call reuses the first buffer.
  EXPECT_EQ(si_number_text(7), texts[0]);
}

}  // namespace
