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

void parse_byte_patch(const char* arg, Byte_patch& patch);
void parse_byte_range(const char* arg, Byte_range& range);
