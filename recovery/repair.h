// Repairs members damaged by one wrong byte.
#pragma once

#include <string>

int run_repair(const std::string& input_filename, const std::string& output_filename, bool force,
               char terminator);
