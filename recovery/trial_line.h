// The progress lines of the searches (repair, merge, the debugging
// operations) end in the run's terminator: '\r' on a terminal, so that each
// overwrites the last, else '\n'. A line ended by '\r' still needs a newline
// once its search is over; this one flag, shared by every search, says so.
#pragma once

extern bool trial_line_pending;

// Ends a pending progress line with a newline (only when the terminator is
// not one already) and clears the flag.
void end_trial_line(char terminator);
