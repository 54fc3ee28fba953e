// Reads the input, up to its first zero byte, as the argument of a byte
// patch and of a byte range, in the recovery tool's numeric syntax.
//
// A good range starts at 0 or later, holds at least one position and ends
// at 2^63 - 1 at the latest; a good patch names a position of 0 or later and
// one of the three kinds. Either reads back the same from its plain forms
// ("<pos>,<size>", "<pos>-<end>", "<pos>" for a range to the end;
// "<pos>,<val>", "<pos>,+<val>", "<pos>,f<val>"). A bad one leaves its
// record as it was and says why, with the help hint unless a value was
// out of limits.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "byte_args.h"
#include "fuzz_input.h"  // FUZZ_CHECK
#include "program.h"

namespace {

constexpr int64_t max_position = INT64_MAX;

void check_error(const Argument_error& error) {
  FUZZ_CHECK(error.text != nullptr);
  const bool out_of_limits = std::strcmp(error.text, "Numerical argument out of limits.") == 0;
  FUZZ_CHECK(error.help != out_of_limits);
}

bool reads_as(const std::string& text, const Byte_range& expected) {
  Byte_range range;
  return read_byte_range(text.c_str(), range).text == nullptr && range.pos == expected.pos &&
         range.size == expected.size;
}

void check_range(const char* arg) {
  const Byte_range untouched{-7, -7};
  Byte_range range = untouched;
  const Argument_error error = read_byte_range(arg, range);
  if (error.text != nullptr) {
    check_error(error);
    FUZZ_CHECK(range.pos == untouched.pos && range.size == untouched.size);
    return;
  }
  FUZZ_CHECK(range.pos >= 0 && range.size >= 1 && range.size <= max_position - range.pos);
  const std::string pos = std::to_string(range.pos);
  FUZZ_CHECK(reads_as(pos + "," + std::to_string(range.size), range));
  FUZZ_CHECK(reads_as(pos + "-" + std::to_string(range.pos + range.size), range));
  if (range.pos == 0) FUZZ_CHECK(reads_as("," + std::to_string(range.size), range));
  if (range.size == max_position - range.pos) FUZZ_CHECK(reads_as(pos, range));
}

void check_patch(const char* arg) {
  const Byte_patch untouched{-7, -7, 7};
  Byte_patch patch = untouched;
  const Argument_error error = read_byte_patch(arg, patch);
  if (error.text != nullptr) {
    check_error(error);
    FUZZ_CHECK(patch.pos == untouched.pos && patch.kind == untouched.kind &&
               patch.value == untouched.value);
    return;
  }
  FUZZ_CHECK(patch.pos >= 0);
  FUZZ_CHECK(patch.kind == patch_set || patch.kind == patch_add || patch.kind == patch_flip);
  static const char* const kind_marks[] = {"", "+", "f"};
  const std::string text =
      std::to_string(patch.pos) + "," + kind_marks[patch.kind] + std::to_string(patch.value);
  Byte_patch again;
  FUZZ_CHECK(read_byte_patch(text.c_str(), again).text == nullptr);
  FUZZ_CHECK(again.pos == patch.pos && again.kind == patch.kind && again.value == patch.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  select_program(recovery_program);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string arg(input.substr(0, input.find('\0')));
  check_range(arg.c_str());
  check_patch(arg.c_str());
  return 0;
}
