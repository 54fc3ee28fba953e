#include "extensions.h"

#include <cstring>

int lookup_extension(const std::string& name) {
  int index = 0;
  for (const Extension& entry : extension_table) {
    const size_t length = std::strlen(entry.suffix);
    if (name.size() > length && name.compare(name.size() - length, length, entry.suffix) == 0)
      return index;
    ++index;
  }
  return -1;
}
