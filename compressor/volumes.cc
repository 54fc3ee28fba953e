/*
 * Builds compressed output names and, at a volume switch, finishes the current file before
 * stepping the number in output_path and creating the next.
 */
#include "volumes.h"

#include <cstring>

#include "extensions.h"
#include "file_io.h"
#include "file_run.h"
#include "messages.h"

namespace {

constexpr int volume_digits = 5;

}  // namespace

void set_compressed_output_path(const std::string& base, bool force_extension, bool volumes) {
  output_path = volumes ? base + "00001" + compressed_suffix : compressed_name(base, force_extension);
}

bool advance_volume_path() {
  const int number_end = int(output_path.size() - std::strlen(compressed_suffix));
  if (number_end < volume_digits) return false;
  // Adds one with carry from the last digit: 00199 becomes 00200. From 99999 every digit wraps,
  // leaving 00000 and returning false.
  for (int i = number_end - 1; i >= number_end - volume_digits; --i) {
    if (output_path[i] < '9') {
      ++output_path[i];
      return true;
    }
    output_path[i] = '0';
  }
  return false;
}

bool open_next_volume(const Input& input, bool force, const Name_printer& printer) {
  finish_output_file(input.stat_for_output());
  if (!advance_volume_path()) {
    printer.announce("Too many volume files.");
    return false;
  }
  return create_output_file({.force = force, .default_perms = !input.named(), .inputs = {input.fd}});
}
