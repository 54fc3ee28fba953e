// Decompresses the bytes [range.pos, range.end()) of a file's uncompressed
// data, decoding only the members the range touches; with threads above 1
// several of them at once, saying and writing the same.
#pragma once

#include <cstdint>
#include <string>

#include "member_index.h"

int run_range_decompress(const std::string& input_filename, const std::string& output_filename,
                         const Byte_range& range, bool force, bool ignore_errors,
                         bool ignore_trailing, bool loose_trailing, bool to_stdout, int threads);

// The number in decimal with an exact decimal prefix: 3000 gives "3 k",
// 1500 gives "1500 ". The text lives until the eighth call after this one.
const char* si_number_text(uint64_t number);
