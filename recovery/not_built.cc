/*
 * Names the option on standard error unless verbosity is negative; returns 1 either way.
 */
#include "not_built.h"

#include <cstdio>

#include "messages.h"

int report_not_built(const char* option) {
  if (verbosity_level >= 0) std::fprintf(stderr, "%s: %s is not built yet.\n", tool_name(), option);
  return 1;
}
