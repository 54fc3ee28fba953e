// The arguments of the options that name one byte to change (<pos>,<val>)
// or a range of positions (<begin>-<end>, <begin>,<size>, <begin>, ,<size>).
// A bad argument is reported with the help hint and ends the run.
#pragma once

#include <cstdint>

#include "member_index.h"

enum Patch_kind { patch_set = 0, patch_add = 1, patch_flip = 2 };

struct Byte_patch {
  int64_t pos = -1;  // in the input file; negative: no change
  int kind = patch_set;
  uint8_t value = 0;

  uint8_t apply(uint8_t byte) const {
    switch (kind) {
      case patch_add: return uint8_t(byte + value);
      case patch_flip: return uint8_t(byte ^ value);
      default: return value;
    }
  }
};

// What is wrong with an argument, and whether the help hint follows it.
struct Argument_error {
  const char* text = nullptr;  // null: the argument is good
  bool help = false;
};

// Fill patch or range from a good argument; leave it as it was otherwise.
Argument_error read_byte_patch(const char* arg, Byte_patch& patch);
Argument_error read_byte_range(const char* arg, Byte_range& range);

// The same, but a bad argument is reported and ends the run with status 1.
void parse_byte_patch(const char* arg, Byte_patch& patch);
void parse_byte_range(const char* arg, Byte_range& range);
