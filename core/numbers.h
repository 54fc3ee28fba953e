// Numeric option arguments: an integer in decimal, hexadecimal (0x) or octal
// (leading 0), optionally followed by a multiplier (k = 10^3, Ki = 2^10, M,
// Mi, ... Y, Yi) and a "B", within limits the caller gives.
#pragma once

#include <cstdint>

enum class Number_error { none, bad_or_missing, bad_multiplier, out_of_limits };

struct Number_reading {
  int64_t value = 0;
  const char* tail = nullptr;  // the first character not consumed
  Number_error error = Number_error::none;
};

// With `with_tail`, reading stops at the first character that is not part of
// the number or its multiplier (the recovery tool's lists and ranges go on
// from there); without it, what follows must be acceptable to the program's
// multiplier syntax.
Number_reading read_number(const char* arg, int64_t llimit, int64_t ulimit, bool with_tail);

const char* number_error_text(Number_error error);

// read_number, but an error is reported (with the help hint, except for a
// value out of limits) and ends the program with status 1.
int64_t parse_number(const char* arg, int64_t llimit, int64_t ulimit, const char** tail = nullptr);
