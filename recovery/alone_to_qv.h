// Converts streamed lzma-alone files into one-member qorv files.
#pragma once

#include <string>
#include <vector>

#include "file_run.h"

int run_alone_to_qv(const std::vector<std::string>& filenames, const Run_options& options);
