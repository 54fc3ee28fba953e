// Removes the selected members and trailing data from files.
#pragma once

#include <string>
#include <vector>

#include "member_selection.h"

int run_remove(const std::vector<std::string>& filenames, const Member_selection& selection,
               bool ignore_errors, bool ignore_trailing, bool loose_trailing);
