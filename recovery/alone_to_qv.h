// Converts streamed lzma-alone files into one-member qorv files. The LZMA
// stream is kept byte for byte: only the 13-byte header is replaced by a
// member header, and a trailer is appended.
#pragma once

#include <string>
#include <vector>

#include "file_run.h"

class Name_printer;

int run_alone_to_qv(const std::vector<std::string>& filenames, const Run_options& options);

// Reads infd to its end and writes the member to output_fd. Returns 0, 1
// (input or output failed, the input is too large) or 2 (not a convertible
// lzma-alone file), having reported it. May throw Error and std::bad_alloc.
int convert_alone_file(int infd, const Name_printer& printer);
