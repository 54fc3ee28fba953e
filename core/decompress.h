// The decompress and test operations of both programs: every named file (or
// standard input) is opened, decompressed into its derived output file, to
// standard output, or only tested, member after member, and the bytes after
// the last member are judged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Name_printer;

struct Decompress_options {
  bool testing = false;
  bool to_stdout = false;
  bool keep_input = false;
  bool force = false;
  std::string output_name;  // names the output only when reading standard input
  bool ignore_trailing = true;
  bool loose_trailing = false;
};

// Returns the exit status: the largest status of the files. While
// decompressing, the first failing file ends the program instead.
int run_decompress(const std::vector<std::string>& file_names, const Decompress_options& options);

// Decodes every member of `infd` to `output_fd`. Returns 0 when the members
// decoded and what follows them is acceptable, else 2. Read and write
// failures are thrown as Error, memory exhaustion as std::bad_alloc.
// `ignore_trailing`: 1 accepts trailing data, 0 refuses it.
int decompress_file(int infd, const Name_printer& printer, int64_t percent_unit,
                    int ignore_trailing, bool loose_trailing);

// Shows `data`, found where a member header was expected, and judges it by
// `ignore_trailing`: 1 accepts it (shown only at verbosity 4), 0 refuses it
// with a verdict of its own, -1 refuses it after a bad-header message.
bool report_trailing_data(const uint8_t* data, int size, const Name_printer& printer, bool all,
                          int ignore_trailing);

// The run rules the compress loop shares.
bool is_standard_input(const std::string& name);
// Whether some name is other than exactly "-" (an empty one counts).
bool names_given(const std::vector<std::string>& file_names);
// At verbosity 1 and above the longest name, "-" counting as "(stdin)".
unsigned name_width_for(const std::vector<std::string>& file_names);
