/*
 * Both texts go to standard output, and tool_name() is asked at each call, so the wording itself
 * holds no program name and serves any caller.
 */
#include "help_texts.h"

#include <cstdio>

#include "messages.h"

void show_version() {
  std::printf("%s %s\n", tool_name(), QORV_VERSION);
  std::fputs("This is free software, provided without any warranty.\n", stdout);
}

void show_exit_status_help() {
  std::printf(
      "Exit status: 0 for a normal exit, 1 for environmental problems (file\n"
      "not found, invalid flags, I/O errors, etc), 2 to indicate a corrupt or\n"
      "invalid input file, 3 for an internal consistency error (eg, bug) which\n"
      "caused %s to panic.\n",
      tool_name());
}
