// The progress lines of merge, repair and the debugging operations end in
// the run's terminator: on a terminal a carriage return, so that each one
// overwrites the last. Such a line still wants its newline before anything
// else is printed; the flag says so, for the whole run.
#pragma once

extern bool trial_line_pending;

// Gives a pending progress line its newline when the terminator did not.
void end_trial_line(char terminator);
