/*
 * Turns option arguments into a patch or a range in one pass from left to right, where each number
 * read hands back the tail at which the next part begins. The read functions return the first
 * error found and write their result last. The parse functions wrap them and turn an error into a
 * message and exit status 1.
 */
#include "byte_args.h"

#include <cstdlib>

#include "messages.h"
#include "numbers.h"

namespace {

constexpr int64_t max_position = INT64_MAX;
constexpr Argument_error bad_range{"Bad decompression range.", true};

// A value out of limits is no misuse of the syntax: no help hint.
Argument_error number_error(Number_error error) {
  return {number_error_text(error), error != Number_error::out_of_limits};
}

void end_if_bad(const Argument_error& error) {
  if (error.text == nullptr) return;
  report_error(error.text, 0, error.help);
  std::exit(1);
}

}  // namespace

Argument_error read_byte_patch(const char* arg, Byte_patch& patch) {
  const Number_reading pos = read_number(arg, 0, max_position, true);
  if (pos.error != Number_error::none) return number_error(pos.error);
  if (*pos.tail != ',') return {"Bad separator between <pos> and <val>.", true};
  const char* value_text = pos.tail + 1;
  int kind = patch_set;
  if (*value_text == '+') {
    kind = patch_add;
    ++value_text;
  } else if (*value_text == 'f') {
    kind = patch_flip;
    ++value_text;
  }
  const Number_reading value = read_number(value_text, 0, 255, false);
  if (value.error != Number_error::none) return number_error(value.error);
  patch = {pos.value, kind, uint8_t(value.value)};
  return {};
}

Argument_error read_byte_range(const char* arg, Byte_range& range) {
  const char* tail = arg;
  int64_t begin = 0;
  if (*arg != ',') {
    // One short of the largest position, so that an open range such as "100" has a size of at
    // least 1.
    const Number_reading reading = read_number(arg, 0, max_position - 1, true);
    if (reading.error != Number_error::none) return number_error(reading.error);
    begin = reading.value;
    tail = reading.tail;
    if (*tail != ',' && *tail != '-' && *tail != '\0') return bad_range;
  }
  if (*tail == '\0') {
    range = {begin, max_position - begin};
    return {};
  }
  // Without <begin> the tail is the argument itself: ",500" gives position 0, size 500. "100-150"
  // gives position 100, size 50, as the end is exclusive.
  const Number_reading n = read_number(tail + 1, 1, max_position, false);
  if (n.error != Number_error::none) return number_error(n.error);
  if (*tail == '-' && n.value <= begin) return bad_range;
  const int64_t size = *tail == '-' ? n.value - begin : n.value;
  // Compared by subtraction, as begin + size could overflow.
  if (size > max_position - begin) return bad_range;
  range = {begin, size};
  return {};
}

void parse_byte_patch(const char* arg, Byte_patch& patch) { end_if_bad(read_byte_patch(arg, patch)); }

void parse_byte_range(const char* arg, Byte_range& range) { end_if_bad(read_byte_range(arg, range)); }
