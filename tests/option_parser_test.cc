/*
 * Gives command lines to Option_parser and compares either the records it produces or its error
 * text. A record is an option code with its argument, and code 0 marks a non-option. The helper
 * parse puts a program name in front of the words, and records_of turns the parser's result into
 * plain pairs that can be compared as a whole. Most tests share the recovery tool's table; the one
 * about aliases needs a small table of its own.
 */
#include "option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The recovery tool's table: it has long-only options, prefixes shared by
// several names, a name that begins another, and an optional argument.
const Option_def recovery_table[] = {
    {'a', "trailing-error", arg_none},  {'A', "alone-to-qv", arg_none},
    {'c', "stdout", arg_none},          {'d', "decompress", arg_none},
    {'D', "range-decompress", arg_required}, {'f', "force", arg_none},
    {'h', "help", arg_none},            {'i', "ignore-errors", arg_none},
    {'k', "keep", arg_none},            {'l', "list", arg_none},
    {'m', "merge", arg_none},           {'n', "threads", arg_required},
    {'o', "output", arg_required},      {'q', "quiet", arg_none},
    {'R', "repair", arg_none},          {'s', "split", arg_none},
    {'t', "test", arg_none},            {'v', "verbose", arg_none},
    {'V', "version", arg_none},         {'W', "debug-decompress", arg_required},
    {'X', "show-packets", arg_optional}, {'Y', "debug-delay", arg_required},
    {'Z', "debug-repair", arg_required}, {256, "dump", arg_required},
    {257, "dump-tdata", arg_none},      {258, "loose-trailing", arg_none},
    {259, "remove", arg_required},      {260, "remove-tdata", arg_none},
    {261, "strip", arg_required},       {262, "strip-tdata", arg_none},
    {0, nullptr, arg_none},
};

using Records = std::vector<std::pair<int, std::string>>;

// When an error is expected the records are empty, because a failed parse must not leave the
// options it had already accepted.
struct Case {
  std::vector<const char*> words;  // after the program name
  Records expected;
  std::string error;
};

// The pointer array is gone once this returns, so the parser has to finish with it in its
// constructor. No null pointer follows the last word, which means the parser must stop by the
// count.
Option_parser parse(const std::vector<const char*>& words, const Option_def* table,
                    bool in_order = false) {
  std::vector<const char*> argv{"qorvfix"};
  argv.insert(argv.end(), words.begin(), words.end());
  return Option_parser(int(argv.size()), argv.data(), table, in_order);
}

Records records_of(const Option_parser& parser) {
  Records records;
  for (const Parsed_option& p : parser.parsed) records.emplace_back(p.code, p.argument);
  return records;
}

TEST(OptionParser, CommandLines) {
  // Long names may be shortened while only one option fits: "--sp" can only be split, but "--s"
  // also fits stdout and strip. An exact name wins over longer ones, so "--dump" is accepted
  // although dump-tdata begins with it. In "--=x" the name is empty, which is a prefix of all
  // names and therefore ambiguous. A required argument takes the next word even if it looks like
  // an option, as in "--output -v".
  const Case cases[] = {
      // Clusters and arguments glued, separate or after '='.
      {{"-vvo", "name"}, {{'v', ""}, {'v', ""}, {'o', "name"}}, ""},
      {{"-vvoname"}, {{'v', ""}, {'v', ""}, {'o', "name"}}, ""},
      {{"--output", "-v"}, {{'o', "-v"}}, ""},
      {{"--out=x", "--output=y=z"}, {{'o', "x"}, {'o', "y=z"}}, ""},
      {{"-o-"}, {{'o', "-"}}, ""},
      // Missing and forbidden arguments; the texts name the full long name.
      {{"--output", ""}, {}, "option '--output' requires an argument"},
      {{"--output="}, {}, "option '--output' requires an argument"},
      {{"--outp"}, {}, "option '--output' requires an argument"},
      {{"-o"}, {}, "option requires an argument -- 'o'"},
      {{"-vo", ""}, {}, "option requires an argument -- 'o'"},
      {{"--verbose=3"}, {}, "option '--verbose' doesn't allow an argument"},
      {{"--verb=3"}, {}, "option '--verbose' doesn't allow an argument"},
      // An optional argument only in the same word.
      {{"--show-packets=", "f"}, {{'X', ""}, {0, "f"}}, ""},
      {{"--show-packets=1,2"}, {{'X', "1,2"}}, ""},
      {{"-X1,2"}, {{'X', "1,2"}}, ""},
      {{"-X", "1,2"}, {{'X', ""}, {0, "1,2"}}, ""},
      {{"-Xv"}, {{'X', "v"}}, ""},
      // Abbreviations, exact names and ambiguity (quoted as written).
      {{"--sp"}, {{'s', ""}}, ""},
      {{"--s"}, {}, "option '--s' is ambiguous"},
      {{"--rem", "1"}, {}, "option '--rem' is ambiguous"},
      {{"--de"}, {}, "option '--de' is ambiguous"},
      {{"--dump", "1"}, {{256, "1"}}, ""},
      {{"--dump-t"}, {{257, ""}}, ""},
      {{"--=x"}, {}, "option '--=x' is ambiguous"},
      {{"--nothing=5"}, {}, "unrecognized option '--nothing=5'"},
      {{"--sd"}, {}, "unrecognized option '--sd'"},
      {{"-5"}, {}, "invalid option -- '5'"},
      {{"-vz", "a"}, {}, "invalid option -- 'z'"},
      // The first error wins and nothing before it is kept.
      {{"-v", "--output", "--nothing"}, {{'v', ""}, {'o', "--nothing"}}, ""},
      {{"-v", "--nothing", "-z"}, {}, "unrecognized option '--nothing'"},
      // Non-options move behind the options; "--" ends the options.
      {{"a", "-t", "b"}, {{'t', ""}, {0, "a"}, {0, "b"}}, ""},
      {{"-", "", "-k"}, {{'k', ""}, {0, "-"}, {0, ""}}, ""},
      {{"x", "--", "-v", "--", "--bad"}, {{0, "x"}, {0, "-v"}, {0, "--"}, {0, "--bad"}}, ""},
      {{"--"}, {}, ""},
  };
  for (const Case& c : cases) {
    const Option_parser parser = parse(c.words, recovery_table);
    std::string line;
    // Each word is quoted so that empty words can be seen in a failure message.
    for (const char* w : c.words) line += std::string(" '") + w + "'";
    EXPECT_EQ(parser.error_text, c.error) << line;
    EXPECT_EQ(records_of(parser), c.expected) << line;
  }
}

// In order, 'a' stays before the 't' option instead of moving behind it. The "--" is dropped, and
// the "-v" after it is an ordinary word with code 0.
TEST(OptionParser, InOrderKeepsNonOptionsInPlace) {
  const Option_parser parser = parse({"a", "-t", "b", "--", "-v"}, recovery_table, true);
  EXPECT_EQ(parser.error_text, "");
  EXPECT_EQ(records_of(parser), (Records{{0, "a"}, {'t', ""}, {0, "b"}, {0, "-v"}}));
}

// An abbreviation that fits several names is accepted only if they agree in both code and argument
// kind. "--quie" fits two names with code 'q' and no argument, so it is fine. "--pac" fits codes
// 'p' and 'P', and "--ru" fits two names with code 'r' of which only one takes an argument, so
// both are ambiguous.
TEST(OptionParser, AliasesAgreeingInCodeAndArgumentAreNoConflict) {
  const Option_def table[] = {
      {'q', "quiet", arg_none},    {'q', "quietly", arg_none},       {'p', "pack", arg_none},
      {'P', "package", arg_none},  {'r', "run", arg_none},           {'r', "runner", arg_required},
      {0, nullptr, arg_none},
  };
  EXPECT_EQ(records_of(parse({"--quie"}, table)), (Records{{'q', ""}}));
  EXPECT_EQ(parse({"--pac"}, table).error_text, "option '--pac' is ambiguous");
  EXPECT_EQ(records_of(parse({"--pack"}, table)), (Records{{'p', ""}}));
  EXPECT_EQ(parse({"--ru"}, table).error_text, "option '--ru' is ambiguous");
}

TEST(OptionParser, NothingToParse) {
  // With no words the argv still holds the program name, which must not be reported as a
  // non-option.
  EXPECT_TRUE(parse({}, recovery_table).parsed.empty());
  // A null array has to be noticed before the count of 3 is used to read from it.
  const Option_parser no_argv(3, nullptr, recovery_table);
  EXPECT_TRUE(no_argv.parsed.empty());
  EXPECT_EQ(no_argv.error_text, "");
}

}  // namespace
