/*
 * Matches name endings against extension_table, and builds output names in both directions from
 * the index found.
 */
#include "extensions.h"

#include <cstring>

int lookup_extension(const std::string& name) {
  int index = 0;
  for (const Extension& entry : extension_table) {
    const size_t length = std::strlen(entry.suffix);
    // "a.tqv" ends in "tqv", not ".qv", so it passes the first entry and yields index 1.
    if (name.size() > length && name.compare(name.size() - length, length, entry.suffix) == 0)
      return index;
    ++index;
  }
  return -1;
}

std::string decompressed_name(const std::string& name, bool* known) {
  const int k = lookup_extension(name);
  if (known != nullptr) *known = k >= 0;
  if (k < 0) return name + ".out";
  return name.substr(0, name.size() - std::strlen(extension_table[k].suffix)) +
         extension_table[k].replacement;
}

std::string compressed_name(const std::string& base, bool force_extension) {
  if (force_extension || lookup_extension(base) < 0) return base + compressed_suffix;
  return base;
}
