// The debugging operations: decompress with one byte changed, list the
// decoded packets, find the largest error-detection delay, and test the
// repair of one damaged byte.
#pragma once

#include <string>

#include "byte_args.h"
#include "member_index.h"

int run_debug_decompress(const std::string& input_filename, const Byte_patch& bp,
                         bool show_packets);
int run_debug_delay(const std::string& input_filename, const Byte_range& range, char terminator,
                    int threads);
int run_debug_repair(const std::string& input_filename, const Byte_patch& bp, char terminator,
                     int threads);
