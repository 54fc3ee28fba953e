/*
 * Runs tables of argument strings through the patch and range parsers and compares the fields they
 * fill in, or the error they return. The tests that parse select recovery_program first and put
 * compressor_program back at the end, because the selection outlives the test. Accepted forms go
 * through the parse_ functions, rejected ones through the read_ functions, which return the error
 * as a value. One more test applies patches to single bytes without any parsing.
 */
#include "byte_args.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "program.h"

namespace {

constexpr int64_t max_pos = INT64_MAX;

TEST(ByteArgs, PatchForms) {
  select_program(recovery_program);
  // A bare value sets the byte, + adds to it and f flips bits. 1k is 1000 but 1Ki is 1024, and 010
  // is octal, so it gives 8.
  struct Case {
    const char* arg;
    int64_t pos;
    int kind;
    uint8_t value;
  } cases[] = {
      {"1000,65", 1000, patch_set, 65},       {"1000,+1", 1000, patch_add, 1},
      {"1000,f0x80", 1000, patch_flip, 0x80}, {"1k,0x41", 1000, patch_set, 0x41},
      {"0x10,010", 16, patch_set, 8},         {"0,255", 0, patch_set, 255},
      {"1Ki,+0", 1024, patch_add, 0},
  };
  for (const Case& c : cases) {
    Byte_patch patch;
    parse_byte_patch(c.arg, patch);
    EXPECT_EQ(patch.pos, c.pos) << c.arg;
    EXPECT_EQ(patch.kind, c.kind) << c.arg;
    EXPECT_EQ(patch.value, c.value) << c.arg;
  }
  // A later patch replaces an earlier one, kind included.
  Byte_patch patch;
  // The 9 has no prefix, so the parser must store patch_set itself, or the patch_add of the first
  // call would remain.
  parse_byte_patch("5,+3", patch);
  parse_byte_patch("7,9", patch);
  EXPECT_EQ(patch.kind, patch_set);
  select_program(compressor_program);
}

TEST(ByteArgs, PatchApplied) {
  const Byte_patch set{0, patch_set, 0x41}, add{0, patch_add, 0x80}, flip{0, patch_flip, 0x81};
  EXPECT_EQ(set.apply(0xFF), 0x41);
  // 0x90 + 0x80 is 0x110, which wraps to 0x10 in a byte.
  EXPECT_EQ(add.apply(0x90), 0x10);
  EXPECT_EQ(flip.apply(0x0F), 0x8E);
}

TEST(ByteArgs, RangeForms) {
  select_program(recovery_program);
  // A dash gives an exclusive end and a comma gives a size: 100-200 covers 100 bytes, 100,200
  // covers 200. With neither, the range runs up to max_pos, so a lone 100 has size max_pos - 100.
  struct Case {
    const char* arg;
    int64_t pos;
    int64_t size;
  } cases[] = {
      {"100-200", 100, 100},
      {"100,200", 100, 200},
      {",100", 0, 100},
      {"100", 100, max_pos - 100},
      {"0", 0, max_pos},
      {"1k-2k", 1000, 1000},
      {"9223372036854775806", max_pos - 1, 1},
      {"9223372036854775806,1", max_pos - 1, 1},
      {"1,9223372036854775806", 1, max_pos - 1},
      {"0-9223372036854775807", 0, max_pos},
  };
  for (const Case& c : cases) {
    Byte_range range;
    parse_byte_range(c.arg, range);
    EXPECT_EQ(range.pos, c.pos) << c.arg;
    EXPECT_EQ(range.size, c.size) << c.arg;
  }
  select_program(compressor_program);
}

TEST(ByteArgs, BadArgumentsChangeNothing) {
  select_program(recovery_program);
  const char* const separator = "Bad separator between <pos> and <val>.";
  const char* const bad_range = "Bad decompression range.";
  const char* const limits = "Numerical argument out of limits.";
  const char* const bad_number = "Bad or missing numerical argument.";
  // Each error here asks for help except the out-of-limits one. An end at or before the start is a
  // bad range, and so is 9223372036854775806,2, whose end would pass max_pos by one.
  struct Case {
    bool range;
    const char* arg;
    const char* text;
    bool help;
  } cases[] = {
      {false, "1000", separator, true},   {false, "1000;5", separator, true},
      {false, "1000,256", limits, false}, {false, "1000,-1", limits, false},
      {false, "1000,f", bad_number, true}, {false, "", bad_number, true},
      {true, "100-100", bad_range, true}, {true, "200-100", bad_range, true},
      {true, "100x", bad_range, true},    {true, "100,0", limits, false},
      {true, "9223372036854775807", limits, false},
      {true, "9223372036854775806,2", bad_range, true},
      {true, "", bad_number, true},       {true, "-", bad_number, true},
  };
  for (const Case& c : cases) {
    // Both start from known values, so a parser that stored a position before it met the error
    // would be noticed.
    Byte_patch patch{3, patch_add, 4};
    Byte_range range{5, 6};
    const Argument_error error =
        c.range ? read_byte_range(c.arg, range) : read_byte_patch(c.arg, patch);
    EXPECT_STREQ(error.text, c.text) << c.arg;
    EXPECT_EQ(error.help, c.help) << c.arg;
    EXPECT_EQ(patch.pos, 3) << c.arg;
    EXPECT_EQ(patch.kind, patch_add) << c.arg;
    EXPECT_EQ(range.pos, 5) << c.arg;
    EXPECT_EQ(range.size, 6) << c.arg;
  }
  select_program(compressor_program);
}

}  // namespace
