// Writes every block of a file (member, gap, trailing data) to a file of
// its own.
#pragma once

#include <string>

int run_split(const std::string& input_filename, const std::string& output_filename, bool force);

// Reports the block file just written and counts the number in
// `output_path` up in place; false when it carried past its first digit.
bool next_split_name(int digits);
