/*
 * Moves standard output off an unfinished progress line before other text follows.
 */
#include "trial_line.h"

#include <cstdio>

bool trial_line_pending = false;

void end_trial_line(char terminator) {
  if (terminator != '\n' && trial_line_pending) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  trial_line_pending = false;
}
