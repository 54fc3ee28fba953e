// The list operation: sizes of compressed files taken from their member
// indexes, without decoding anything. All of it goes to standard output;
// failures are reported under the file's name on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void print_list_row(uint64_t uncompressed, uint64_t compressed, const char* name);

struct List_options {
  // Lets the recovery tool's index pass over bad dictionary sizes and
  // damaged members; the compressor never sets it.
  bool ignore_errors = false;
  bool ignore_trailing = true;
  bool loose_trailing = false;
};

// Lists the files ("-" is standard input, listed once) and returns the
// largest status of the files that failed, or 0.
int run_list(const std::vector<std::string>& file_names, const List_options& options);
