// The known endings of compressed file names, what each becomes when the
// file is decompressed, and the names of compressed and decompressed files
// that every operation derives from them.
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
inline constexpr const char* compressed_suffix = extension_table[0].suffix;

// The index of the entry whose suffix ends `name`, or -1. A name that is
// only the suffix does not match.
int lookup_extension(const std::string& name);

// `name` with its known ending replaced; with none, `name` + ".out" and
// `known` (when given) set false.
std::string decompressed_name(const std::string& name, bool* known = nullptr);

// `base` with ".qv" appended when `force_extension` or when it has no known
// ending.
std::string compressed_name(const std::string& base, bool force_extension);
