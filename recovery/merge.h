// Builds a correct file from several damaged copies of it.
#pragma once

#include <string>
#include <vector>

int run_merge(const std::vector<std::string>& filenames, const std::string& output_filename,
              bool force, char terminator);
