// Builds a correct file from several copies of it, each damaged in other
// places: the output starts as the first copy, and every member whose
// copies differ gets the versions of the differing stretches that make it
// test good. threads: the workers that try the variations.
#pragma once

#include <string>
#include <vector>

int run_merge(const std::vector<std::string>& filenames, const std::string& output_filename,
              bool force, char terminator, int threads);

// "<tool>: <prefix> 'name1' and 'name2' <suffix>" on standard error.
void report_file_pair(const char* prefix, const char* name1, const char* name2,
                      const char* suffix);
