// The decompress and test operations of both programs: every named file (or
// standard input) is opened, decompressed into its derived output file, to
// standard output, or only tested, member after member, and the bytes after
// the last member are judged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_run.h"
#include "member_decoder.h"

struct Decompress_options : Run_options {
  bool ignore_trailing = true;
  bool loose_trailing = false;
};

// Returns the exit status: the largest status of the files. While
// decompressing, the first failing file ends the program instead.
int run_decompress(const std::vector<std::string>& file_names, const Decompress_options& options);

// Decodes every member of `infd` to `output_fd`. Returns 0 when the members
// decoded and what follows them is acceptable, else 2. Read and write
// failures are thrown as Error, memory exhaustion as std::bad_alloc.
// `ignore_trailing`: 1 accepts trailing data, 0 refuses it. With `threads`
// of 2 or more, workers decode members at once; what is written and
// reported does not change.
int decompress_file(int infd, const Name_printer& printer, int64_t percent_unit,
                    int ignore_trailing, bool loose_trailing, int threads = 1);

// What the file decoder reports around a member that decodes: its name
// before it (at verbosity 2, or 1 for the first member), "done" or "ok"
// after it (at verbosity 2).
void announce_member(const Name_printer& printer, bool first_member);
void conclude_member(const Name_printer& printer);

// Reports a member that failed to decode with `result` (the decoder itself
// has reported a trailer mismatch or an unsupported marker); `file_pos` is
// where the decoder stopped. Returns the member's status, 2.
int report_decode_failure(Decode_result result, const Name_printer& printer, int64_t file_pos);

// Shows `data`, found where a member header was expected, and judges it by
// `ignore_trailing`: 1 accepts it (shown only at verbosity 4), 0 refuses it
// with a verdict of its own, -1 refuses it after a bad-header message.
bool report_trailing_data(const uint8_t* data, int size, const Name_printer& printer, bool all,
                          int ignore_trailing);
