// Repairs members damaged by one wrong byte.
#pragma once

#include <string>

// threads: the workers of the search.
int run_repair(const std::string& input_filename, const std::string& output_filename, bool force,
               char terminator, int threads);
