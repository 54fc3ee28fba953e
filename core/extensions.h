// The known endings of compressed file names, and what each becomes when
// the file is decompressed.
#pragma once

#include <string>

struct Extension {
  const char* suffix;
  const char* replacement;
};

inline constexpr Extension extension_table[] = {
    {".qv", ""},
    {".tqv", ".tar"},
};

// The index of the entry whose suffix ends `name`, or -1. A name that is
// only the suffix does not match.
int lookup_extension(const std::string& name);
