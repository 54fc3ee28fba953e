// Copies the selected blocks of files (dump), or all but them (strip), to
// one output.
#pragma once

#include <string>
#include <vector>

#include "member_selection.h"

int run_dump_or_strip(const std::vector<std::string>& filenames,
                      const std::string& output_filename, const Member_selection& selection,
                      bool force, bool ignore_errors, bool ignore_trailing, bool loose_trailing,
                      bool strip);
