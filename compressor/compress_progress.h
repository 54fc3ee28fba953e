// The compression progress figure: shown at verbosity 2 and above when
// standard error is a terminal, drawn at each member start and redrawn
// every time the range encoder flushes its buffer.
#pragma once

#include <cstdint>

class Matchfinder_base;
class Name_printer;

// With a printer: (re)starts the display for a member; percent_unit is the
// input size / 100 rounded up, or 0 when the size is unknown. Without
// arguments: a redraw after a flush.
void update_encode_progress(uint64_t percent_unit = 0, uint64_t member_offset = 0,
                            const Matchfinder_base* source = nullptr,
                            const Name_printer* printer = nullptr);

// Called when an encoder dies, so that no later redraw reads it.
void forget_encode_source(const Matchfinder_base* source);
