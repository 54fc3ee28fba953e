/*
 * Runs fixed file names through the extension lookup and the two functions that derive output
 * names from it, pinning down that a suffix counts only in lower case and after at least one other
 * character.
 */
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
  // The replacement takes the suffix's place: "a.tqv" loses ".tqv", gains ".tar" and becomes
  // "a.tar".
  EXPECT_STREQ(extension_table[0].replacement, "");
  EXPECT_STREQ(extension_table[1].replacement, ".tar");
}

TEST(Extensions, DecompressedAndCompressedNames) {
  const struct {
    const char* name;
    const char* decompressed;
    bool known;
    const char* compressed;  // without forcing the extension
  } cases[] = {
      {"a.qv", "a", true, "a.qv"},          {"a.tqv", "a.tar", true, "a.tqv"},
      {"d.qv/a.tar", "d.qv/a.tar.out", false, "d.qv/a.tar.qv"},
      {".qv", ".qv.out", false, ".qv.qv"},  {"a.QV", "a.QV.out", false, "a.QV.qv"},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails.
    bool known = !c.known;
    EXPECT_EQ(decompressed_name(c.name, &known), c.decompressed) << c.name;
    EXPECT_EQ(known, c.known) << c.name;
    EXPECT_EQ(compressed_name(c.name, false), c.compressed) << c.name;
    EXPECT_EQ(compressed_name(c.name, true), std::string(c.name) + ".qv") << c.name;
  }
}

}  // namespace
