#include "byte_args.h"

#include <cstdlib>

#include "messages.h"
#include "numbers.h"

namespace {

constexpr int64_t max_position = INT64_MAX;

[[noreturn]] void fail_argument(const char* msg) {
  report_error(msg, 0, true);
  std::exit(1);
}

}  // namespace

void parse_byte_patch(const char* arg, Byte_patch& patch) {
  const char* tail = arg;
  patch.pos = parse_number(arg, 0, max_position, &tail);
  if (*tail != ',') fail_argument("Bad separator between <pos> and <val>.");
  const char* value_text = tail + 1;
  patch.kind = patch_set;
  if (*value_text == '+') {
    patch.kind = patch_add;
    ++value_text;
  } else if (*value_text == 'f') {
    patch.kind = patch_flip;
    ++value_text;
  }
  patch.value = uint8_t(parse_number(value_text, 0, 255));
}

void parse_byte_range(const char* arg, Byte_range& range) {
  const char* tail = arg;
  int64_t begin = 0;
  if (*arg != ',') {
    begin = parse_number(arg, 0, max_position - 1, &tail);
    if (*tail != ',' && *tail != '-' && *tail != '\0') fail_argument("Bad decompression range.");
  }
  range.pos = begin;
  if (*tail == '\0') {
    range.size = max_position - begin;
    return;
  }
  const int64_t n = parse_number(tail + 1, 1, max_position);
  if (*tail == '-' && n <= begin) fail_argument("Bad decompression range.");
  const int64_t size = *tail == '-' ? n - begin : n;
  if (size > max_position - begin) fail_argument("Bad decompression range.");
  range.size = size;
}
