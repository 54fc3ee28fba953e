/*
 * Turns an option's text into a scaled integer within the caller's limits. read_number lets
 * strtoll take the digits, hands the rest to the strict or the lenient multiplier reader as
 * program() selects, then scales step by step and checks the result. It returns a failure in its
 * record; parse_number turns that into a message and an exit, so its callers see only accepted
 * values.
 */
#include "numbers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "messages.h"
#include "program.h"

namespace {

struct Multiplier {
  int factor = 1;
  int exponent = 0;
  const char* end = nullptr;  // just past the multiplier and its "B"
  bool bad = false;
};

constexpr Multiplier bad_multiplier{1, 0, nullptr, true};

// "B" alone is a multiplier of one; "Ki" needs its "i", "k" refuses one; an
// "s" anywhere is refused; without a tail nothing may follow.
Multiplier read_strict_multiplier(const char* p, bool with_tail) {
  // The terminator must be handled first: strchr would find it at the end of larger and yield an
  // exponent of 9.
  if (*p == '\0') return {1, 0, p};
  if (*p == 'B') {
    if (!with_tail && p[1] != '\0') return bad_multiplier;
    return {1, 0, p + 1};
  }
  Multiplier m;
  m.factor = 1000;
  static const char larger[] = "MGTPEZY";
  if (*p == 'k') {
    if (p[1] == 'i') return bad_multiplier;
    m.exponent = 1;
    ++p;
  } else if (*p == 'K') {
    if (p[1] != 'i') return bad_multiplier;
    m.exponent = 1;
    m.factor = 1024;
    p += 2;
  } else if (const char* const found = std::strchr(larger, *p); found != nullptr) {
    // M, at index 0, is the second power of the factor, hence the 2; Y, at index 6, gives 8.
    m.exponent = int(found - larger) + 2;
    if (*++p == 'i') {
      m.factor = 1024;
      ++p;
    }
  } else {
    // With a tail, a foreign character ends the number unconsumed: in "5,7" the multiplier is one
    // and end points at the comma.
    if (*p == 's' || !with_tail) return bad_multiplier;
    return {1, 0, p};
  }
  if (*p == 's') return bad_multiplier;
  if (*p == 'B') ++p;
  if (!with_tail && *p != '\0') return bad_multiplier;
  m.end = p;
  return m;
}

// A letter from the set its "i" (or the lack of one) selects; whatever
// follows is ignored.
Multiplier read_lenient_multiplier(const char* p) {
  if (*p == '\0') return {1, 0, p};
  // Each set holds k in one case only, so both "K" and "ki" are refused.
  const bool binary = p[1] == 'i';
  const char* const letters = binary ? "KMGTPEZY" : "kMGTPEZY";
  const char* const found = std::strchr(letters, *p);
  if (found == nullptr) return bad_multiplier;
  return {binary ? 1024 : 1000, int(found - letters) + 1, p + (binary ? 2 : 1)};
}

}  // namespace

Number_reading read_number(const char* arg, int64_t llimit, int64_t ulimit, bool with_tail) {
  Number_reading result;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would look
  // like a range error.
  errno = 0;
  const long long converted = std::strtoll(arg, &end, 0);
  if (end == arg) {
    result.error = Number_error::bad_or_missing;
    return result;
  }
  if (errno != 0) {
    result.error = Number_error::out_of_limits;
    return result;
  }
  const Multiplier m = program().lenient_multipliers ? read_lenient_multiplier(end)
                                                      : read_strict_multiplier(end, with_tail);
  if (m.bad) {
    result.error = Number_error::bad_multiplier;
    return result;
  }
  // Both signs are tested before each step, so no product can overflow.
  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  int64_t value = converted;
  for (int i = 0; i < m.exponent; ++i) {
    // For "8Ei" the sixth step finds 2^53 against a bound of 2^53 - 1 and refuses it, while "7Ei"
    // gets through.
    if (value > largest / m.factor || value < -(largest / m.factor)) {
      result.error = Number_error::out_of_limits;
      return result;
    }
    value *= m.factor;
  }
  // The limits are inclusive and apply to the scaled value, not to the digits as typed.
  if (value < llimit || value > ulimit) {
    result.error = Number_error::out_of_limits;
    return result;
  }
  result.value = value;
  result.tail = m.end;
  return result;
}

const char* number_error_text(Number_error error) {
  switch (error) {
    case Number_error::none: break;
    case Number_error::bad_or_missing: return "Bad or missing numerical argument.";
    case Number_error::bad_multiplier: return "Bad multiplier in numerical argument.";
    case Number_error::out_of_limits: return "Numerical argument out of limits.";
  }
  return "";
}

int64_t parse_number(const char* arg, int64_t llimit, int64_t ulimit, const char** tail) {
  const Number_reading reading = read_number(arg, llimit, ulimit, tail != nullptr);
  if (reading.error != Number_error::none) {
    report_error(number_error_text(reading.error), 0,
                 reading.error != Number_error::out_of_limits);
    std::exit(1);
  }
  if (tail != nullptr) *tail = reading.tail;
  return reading.value;
}
