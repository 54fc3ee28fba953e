// A header may ask for a dictionary of up to 512 MiB, which a decoder would
// allocate for one short input. Targets that decode skip inputs asking for
// more than this; every header a decoder reads is the magic and version at
// some offset of the input.
#pragma once

#include <cstdint>
#include <string_view>

#include "member_format.h"

constexpr uint32_t largest_fuzzed_dictionary = 16 << 20;

inline bool asks_for_large_dictionary(std::string_view file) {
  const std::string_view start("QORV\x01", magic_size + 1);
  for (size_t at = file.find(start); at != std::string_view::npos; at = file.find(start, at + 1))
    if (at + header_size <= file.size() &&
        decode_dict_size(uint8_t(file[at + header_size - 1])) > largest_fuzzed_dictionary)
      return true;
  return false;
}
