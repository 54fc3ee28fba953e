// Parses an arbitrary command line against an arbitrary option table, and
// reads every word as a numeric argument. First byte: the program's variant
// (numeric syntax) and how many of the words define the table; two more
// bytes pick the numeric limits and a multiplier. The rest is split at zero
// bytes into words: each table word is a code byte, a kind byte and the long
// name; the others are the command line.
//
// The parser must agree with itself in both orders (the grouped result is
// the in-order one with the options moved in front), record only the
// table's codes, and give no argument to an option that takes none. A number
// must lie within its limits, read the same with and without a tail where
// both accept it, scale exactly by a multiplier written after it, and read
// the same through the exiting parse_number where read_number accepts it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "numbers.h"
#include "option_parser.h"
#include "program.h"

namespace {

constexpr int64_t lower_limits[] = {INT64_MIN, -1, 0, 1, 5, 4096, 100000};
constexpr int64_t upper_limits[] = {255,           273,          int64_t{1} << 29,
                                    INT32_MAX,     int64_t{1} << 51, int64_t{1} << 62,
                                    INT64_MAX - 1, INT64_MAX};

struct Multiplier {
  const char* text;
  int factor;
  int exponent;
};
constexpr Multiplier multipliers[] = {{"k", 1000, 1},  {"Ki", 1024, 1}, {"M", 1000, 2},
                                      {"Gi", 1024, 3}, {"E", 1000, 6},  {"Ei", 1024, 6},
                                      {"Yi", 1024, 8}};

template <class T, size_t n>
const T& pick(const T (&table)[n], uint8_t byte) {
  return table[byte % n];
}

std::vector<std::string> split_words(std::string_view rest) {
  std::vector<std::string> words;
  for (size_t start = 0;;) {
    const size_t end = rest.find('\0', start);
    words.emplace_back(rest.substr(start, end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// Codes from 0x80 up become long-only codes, so that both kinds occur.
// The table points into `words`, which must outlive it.
std::vector<Option_def> make_table(const std::vector<std::string>& words, size_t count) {
  std::vector<Option_def> table;
  for (size_t i = 0; i < count; ++i) {
    const std::string& word = words[i];
    if (word.empty()) continue;
    const int c = uint8_t(word[0]);
    table.push_back({c < 0x80 ? c : 256 + c, word.size() > 2 ? word.c_str() + 2 : nullptr,
                     word.size() > 1 ? Arg_kind(uint8_t(word[1]) % 3) : arg_none});
  }
  table.push_back({0, nullptr, arg_none});
  return table;
}

// Whether some record of the table has this code, and takes an argument
// when `with_argument` (a table may give one code several records).
bool table_allows(const std::vector<Option_def>& table, int code, bool with_argument) {
  for (const Option_def& def : table)
    if (def.code == code && code != 0 && (!with_argument || def.arg_kind != arg_none)) return true;
  return false;
}

bool same_record(const Parsed_option& a, const Parsed_option& b) {
  return a.code == b.code && a.argument == b.argument;
}

void check_parse(int argc, const char* const argv[], const std::vector<Option_def>& table) {
  const Option_parser grouped(argc, argv, table.data()), ordered(argc, argv, table.data(), true);
  FUZZ_CHECK(grouped.error_text == ordered.error_text);
  if (!grouped.error_text.empty()) {
    FUZZ_CHECK(grouped.parsed.empty() && ordered.parsed.empty());
    return;
  }
  std::vector<Parsed_option> moved;
  for (const Parsed_option& record : ordered.parsed)
    if (record.code != 0) moved.push_back(record);
  for (const Parsed_option& record : ordered.parsed)
    if (record.code == 0) moved.push_back(record);
  FUZZ_CHECK(moved.size() == grouped.parsed.size());
  for (size_t i = 0; i < moved.size(); ++i) FUZZ_CHECK(same_record(moved[i], grouped.parsed[i]));
  for (const Parsed_option& record : grouped.parsed)
    if (record.code != 0) FUZZ_CHECK(table_allows(table, record.code, !record.argument.empty()));
}

void check_reading(const std::string& word, const Number_reading& reading, int64_t llimit,
                   int64_t ulimit) {
  if (reading.error != Number_error::none) return;
  FUZZ_CHECK(reading.value >= llimit && reading.value <= ulimit);
  FUZZ_CHECK(reading.tail >= word.c_str() && reading.tail <= word.c_str() + word.size());
}

// Each step of the scaling must stay within 2^63 - 1 in size.
void check_scaling(const std::string& word, int64_t value, const Multiplier& m) {
  __int128 expected = value;
  bool fits = true;
  for (int i = 0; i < m.exponent && fits; ++i) {
    expected *= m.factor;
    fits = expected <= INT64_MAX && expected >= -__int128(INT64_MAX);
  }
  const Number_reading scaled = read_number((word + m.text).c_str(), INT64_MIN, INT64_MAX, false);
  if (fits) {
    FUZZ_CHECK(scaled.error == Number_error::none && scaled.value == int64_t(expected));
  } else {
    FUZZ_CHECK(scaled.error == Number_error::out_of_limits);
  }
}

void check_number(const std::string& word, int64_t llimit, int64_t ulimit, const Multiplier& m) {
  const char* const end = word.c_str() + word.size();
  const Number_reading whole = read_number(word.c_str(), llimit, ulimit, false);
  const Number_reading tailed = read_number(word.c_str(), llimit, ulimit, true);
  check_reading(word, whole, llimit, ulimit);
  check_reading(word, tailed, llimit, ulimit);
  if (tailed.error == Number_error::none) {
    const char* tail = nullptr;
    FUZZ_CHECK(parse_number(word.c_str(), llimit, ulimit, &tail) == tailed.value);
    FUZZ_CHECK(tail == tailed.tail);
  }
  if (whole.error != Number_error::none) return;
  FUZZ_CHECK(parse_number(word.c_str(), llimit, ulimit) == whole.value);
  if (program().lenient_multipliers) return;
  FUZZ_CHECK(whole.tail == end);
  FUZZ_CHECK(tailed.error == Number_error::none && tailed.value == whole.value && tailed.tail == end);
  // In a hexadecimal number a multiplier such as E would read as a digit.
  const bool ends_in_digit = !word.empty() && word.back() >= '0' && word.back() <= '9';
  const bool hexadecimal = word.find_first_of("xX") != std::string::npos;
  const Number_reading unlimited = read_number(word.c_str(), INT64_MIN, INT64_MAX, false);
  if (ends_in_digit && !hexadecimal && unlimited.error == Number_error::none)
    check_scaling(word, unlimited.value, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint8_t settings = input.take_byte();
  const int64_t llimit = pick(lower_limits, input.take_byte());
  const int64_t ulimit = pick(upper_limits, input.take_byte());
  const Multiplier& multiplier = pick(multipliers, input.take_byte());
  select_program(settings & 1 ? recovery_program : compressor_program);

  const std::vector<std::string> words = split_words(input.rest());
  const size_t table_words = std::min<size_t>(settings >> 1, words.size());
  const std::vector<Option_def> table = make_table(words, table_words);
  std::vector<const char*> argv = {"qorv"};
  for (size_t i = table_words; i < words.size(); ++i) argv.push_back(words[i].c_str());
  check_parse(int(argv.size()), argv.data(), table);
  for (size_t i = table_words; i < words.size(); ++i) check_number(words[i], llimit, ulimit, multiplier);
  return 0;
}
