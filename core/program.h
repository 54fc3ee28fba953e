// The two programs share this core and differ in a handful of small ways.
// All of those differences live in one Program_settings value, chosen by each
// main before anything else runs (tests switch between the two freely).
#pragma once

#include <climits>

struct Program_settings {
  const char* tool_name;      // the name printed in front of every message
  int max_io_request;         // largest single read() or write() request
  bool report_final_code;     // trailer check mentions a non-zero final code
  // Decompression closes the input before finishing its output and counts a
  // failed close; otherwise a named input is closed afterwards, unchecked.
  bool checks_input_close;
  // Numeric arguments: anything may follow a multiplier, and "B" alone is no
  // multiplier; otherwise "B" may stand alone and nothing may follow.
  bool lenient_multipliers;
  // The compressor's member index is the older one: it trusts any trailer
  // whose member size is at least 36 and fits, and it words an unusable
  // trailer after a member differently, pointing at a different byte.
  bool index_checks_plausibility;
  const char* unusable_trailer_text;
  int unusable_trailer_offset;  // the position reported is pos minus this
};

inline constexpr Program_settings compressor_program{
    .tool_name = "qorv",
    .max_io_request = INT_MAX,
    .report_final_code = false,
    .checks_input_close = false,
    .lenient_multipliers = true,
    .index_checks_plausibility = false,
    .unusable_trailer_text = "Member size in trailer is corrupt at pos ",
    .unusable_trailer_offset = 8,
};
inline constexpr Program_settings recovery_program{
    .tool_name = "qorvfix",
    .max_io_request = 1 << 20,
    .report_final_code = true,
    .checks_input_close = true,
    .lenient_multipliers = false,
    .index_checks_plausibility = true,
    .unusable_trailer_text = "Bad trailer at pos ",
    .unusable_trailer_offset = 20,
};

void select_program(const Program_settings& settings);
const Program_settings& program();
