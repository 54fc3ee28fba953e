// The decompression progress figure: shown at verbosity 2 and above when
// standard error is a terminal, redrawn at each member start and then after
// every seventh refill of the input buffer.
#pragma once

#include <cstdint>

class File_range_decoder;
class Name_printer;

// With a printer: (re)starts the display for a member. Without arguments: an
// update after a refill.
void update_decode_progress(int64_t percent_unit = 0, int64_t member_offset = 0,
                            const File_range_decoder* source = nullptr,
                            const Name_printer* printer = nullptr);

// Called when a decoder dies, so that no later update reads it.
void forget_decode_source(const File_range_decoder* source);
