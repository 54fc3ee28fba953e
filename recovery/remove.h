// Removes the selected members and trailing data from files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "member_selection.h"

int run_remove(const std::vector<std::string>& filenames, const Member_selection& selection,
               bool ignore_errors, bool ignore_trailing, bool loose_trailing);

// Opens `name` for reading and writing; refuses anything but a regular file.
// Reports a failure and returns -1.
int open_file_for_update(const char* name, struct stat* st);
