#include "extensions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Extensions, LookupMatchesWholeSuffixOfLongerNames) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"a.qv", 0},  {"a.tqv", 1}, {"dir.qv/a.tqv", 1}, {"a.QV", -1}, {"a.TQV", -1},
      {".qv", -1},  {".tqv", -1}, {"a.qv.x", -1},      {"aqv", -1},  {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_extension(c.name), c.index) << c.name;
  EXPECT_STREQ(extension_table[0].replacement, "");
  EXPECT_STREQ(extension_table[1].replacement, ".tar");
}

}  // namespace
