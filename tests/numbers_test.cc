/*
 * Runs read_number through tables of argument strings, limits and expected results, and checks how
 * parse_number turns its errors into messages and an exit. Each table test selects a program
 * first, because the accepted suffixes depend on it, and then hands its rows to check_cases. The
 * selected program and verbosity_level are global state, so the fixture sets them back after each
 * test.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "messages.h"
#include "program.h"

namespace {

constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
constexpr Number_error bad_or_missing = Number_error::bad_or_missing;
constexpr Number_error bad_multiplier = Number_error::bad_multiplier;
constexpr Number_error out_of_limits = Number_error::out_of_limits;

// Rows without an error write {} in the error column. That is the enum's zero value, and
// check_cases goes on to the value only if it equals Number_error::none.
struct Case {
  const char* arg;
  int64_t llimit;
  int64_t ulimit;
  int64_t value;          // when error is none
  Number_error error;
  const char* tail;       // what is left, with a tail; null without one
};

class Numbers : public testing::Test {
 protected:
  // Runs after a failed test as well, so a recovery tool selection or the verbosity of -1 set by
  // the last test can't leak into whatever runs next.
  void TearDown() override {
    select_program(compressor_program);
    verbosity_level = 0;
  }
};

void check_cases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    // The tail column does two jobs: being non-null it asks read_number to accept a tail, and its
    // text is the expected remainder. Hence the "" in error rows that are to be read in tail mode.
    const Number_reading r = read_number(c.arg, c.llimit, c.ulimit, c.tail != nullptr);
    EXPECT_EQ(r.error, c.error) << '"' << c.arg << '"';
    // A failed read has no value or tail to compare, so those columns are ignored in error rows.
    if (c.error != Number_error::none) continue;
    EXPECT_EQ(r.value, c.value) << '"' << c.arg << '"';
    if (c.tail != nullptr) {
      EXPECT_STREQ(r.tail, c.tail) << '"' << c.arg << '"';
    }
  }
}

// Without a tail the whole word has to be used up, so "4kx" is a bad multiplier here although 4000
// could be read from it. The limits are probed from both sides: "7Ei" is 7 * 2^60 and fits in
// int64_t, while "8Ei" is 2^63, one more than max64.
TEST_F(Numbers, RecoveryToolWithoutTail) {
  select_program(recovery_program);
  const Case cases[] = {
      {"4KiB", 0, max64, 4096, {}, nullptr},
      {"4k", 0, max64, 4000, {}, nullptr},
      {"4kB", 0, max64, 4000, {}, nullptr},
      {"4B", 0, max64, 4, {}, nullptr},
      {"0x10", 0, max64, 16, {}, nullptr},
      {"010", 0, max64, 8, {}, nullptr},
      {" +12", 0, max64, 12, {}, nullptr},
      {"3MiB", 0, max64, 3 << 20, {}, nullptr},
      {"2G", 0, max64, 2000000000, {}, nullptr},
      {"7Ei", 0, max64, int64_t{7} << 60, {}, nullptr},
      {"9223372036854775807", 0, max64, max64, {}, nullptr},
      {"-3k", -5000, 0, -3000, {}, nullptr},
      {"-9223372036854775808", min64, 0, min64, {}, nullptr},
      {"4K", 0, max64, 0, bad_multiplier, nullptr},
      {"4ki", 0, max64, 0, bad_multiplier, nullptr},
      {"4s", 0, max64, 0, bad_multiplier, nullptr},
      {"4ks", 0, max64, 0, bad_multiplier, nullptr},
      {"4kx", 0, max64, 0, bad_multiplier, nullptr},
      {"4Bx", 0, max64, 0, bad_multiplier, nullptr},
      {"4kBB", 0, max64, 0, bad_multiplier, nullptr},
      {"4x", 0, max64, 0, bad_multiplier, nullptr},
      {"", 0, max64, 0, bad_or_missing, nullptr},
      {"k", 0, max64, 0, bad_or_missing, nullptr},
      {"x12", 0, max64, 0, bad_or_missing, nullptr},
      {"9223372036854775808", 0, max64, 0, out_of_limits, nullptr},
      {"8Ei", 0, max64, 0, out_of_limits, nullptr},
      {"1Y", 0, max64, 0, out_of_limits, nullptr},
      // The most negative value with a multiplier has no magnitude to test.
      {"-9223372036854775808k", min64, max64, 0, out_of_limits, nullptr},
      {"-9223372036854775807Ki", min64, max64, 0, out_of_limits, nullptr},
      {"-1", 0, max64, 0, out_of_limits, nullptr},
      {"256", 0, 255, 0, out_of_limits, nullptr},
      {"255", 0, 255, 255, {}, nullptr},
      {"0", 1, max64, 0, out_of_limits, nullptr},
  };
  check_cases(cases, std::size(cases));
}

// With a tail, reading stops after the longest valid number and multiplier: "3KiB,1" gives 3072
// and leaves ",1". Some letters are still refused instead of starting a tail, as in "4ks" or
// "4K,".
TEST_F(Numbers, RecoveryToolWithTail) {
  select_program(recovery_program);
  const Case cases[] = {
      {"7,9", 0, max64, 7, {}, ",9"},
      {"2k-3", 0, max64, 2000, {}, "-3"},
      {"5Bx", 0, max64, 5, {}, "x"},
      {"3KiB,1", 0, max64, 3072, {}, ",1"},
      {"4kx", 0, max64, 4000, {}, "x"},
      {"4Mi-", 0, max64, 4 << 20, {}, "-"},
      {"12", 0, max64, 12, {}, ""},
      {"4s", 0, max64, 0, bad_multiplier, ""},
      {"4ks", 0, max64, 0, bad_multiplier, ""},
      {"4K,", 0, max64, 0, bad_multiplier, ""},
      {"4ki", 0, max64, 0, bad_multiplier, ""},
      {",9", 0, max64, 0, bad_or_missing, ""},
      {"3-5", 4, max64, 0, out_of_limits, ""},
  };
  check_cases(cases, std::size(cases));
}

TEST_F(Numbers, Compressor) {
  select_program(compressor_program);
  // This is exactly 2Pi (2 * 2^50), so "2Pi" lands on the upper limit and is accepted, and "3Pi"
  // is beyond it.
  const int64_t member_max = int64_t{1} << 51;
  // Unlike the recovery tool, the compressor ignores what follows a complete multiplier ("4kx" is
  // 4000) but refuses a bare "B". The row with -18446744073709551611 is 5 - 2^64: reduced modulo
  // 2^64 it would become 5, the lower limit, and pass.
  const Case cases[] = {
      {"4kB", 0, member_max, 4000, {}, nullptr},
      {"4KiB", 0, member_max, 4096, {}, nullptr},
      {"4kx", 0, member_max, 4000, {}, nullptr},
      {"4Ms", 0, member_max, 4000000, {}, nullptr},
      {"2Pi", 0, member_max, member_max, {}, nullptr},
      {"100000", 100000, member_max, 100000, {}, nullptr},
      {"100kB", 100000, member_max, 100000, {}, nullptr},
      {"0x20000000", 4096, 1 << 29, 1 << 29, {}, nullptr},
      {"4B", 0, member_max, 0, bad_multiplier, nullptr},
      {"4K", 0, member_max, 0, bad_multiplier, nullptr},
      {"4s", 0, member_max, 0, bad_multiplier, nullptr},
      {"4ki", 0, member_max, 0, bad_multiplier, nullptr},
      {"4x", 0, member_max, 0, bad_multiplier, nullptr},
      {"", 0, member_max, 0, bad_or_missing, nullptr},
      {"M", 0, member_max, 0, bad_or_missing, nullptr},
      {"99999", 100000, member_max, 0, out_of_limits, nullptr},
      {"3Pi", 0, member_max, 0, out_of_limits, nullptr},
      {"18446744073709551615", 0, member_max, 0, out_of_limits, nullptr},
      {"-5", 5, 273, 0, out_of_limits, nullptr},
      // Negative numbers never wrap around into the limits.
      {"-18446744073709551611", 5, 273, 0, out_of_limits, nullptr},
      {"-9223372036854775808Ki", 5, 273, 0, out_of_limits, nullptr},
  };
  check_cases(cases, std::size(cases));
}

TEST_F(Numbers, ParseNumberReportsAndExits) {
  struct Error_case {
    const char* arg;
    const char* expected;  // the whole of standard error
  };
  invoked_as = "qorv";
  const Error_case cases[] = {
      {"x", "^qorv: Bad or missing numerical argument\\.\n"
            "Try 'qorv --help' for more information\\.\n$"},
      {"4K", "^qorv: Bad multiplier in numerical argument\\.\n"
             "Try 'qorv --help' for more information\\.\n$"},
      {"11", "^qorv: Numerical argument out of limits\\.\n$"},
  };
  // EXPECT_EXIT runs parse_number in a child process, so its exit doesn't end the test. The
  // anchors in the patterns make them cover all of the output, not just a part. Here "11" is one
  // below the lower limit of 12.
  for (const Error_case& c : cases)
    EXPECT_EXIT(parse_number(c.arg, 12, 29), testing::ExitedWithCode(1), c.expected) << c.arg;
  // A negative verbosity silences the message, but the exit status must still be 1.
  verbosity_level = -1;
  EXPECT_EXIT(parse_number("4K", 12, 29), testing::ExitedWithCode(1), "^$");
  // 0x14 is 20, inside 12 to 29, so the call returns and can run in the test process itself.
  EXPECT_EQ(parse_number("0x14", 12, 29), 20);
}

}  // namespace
