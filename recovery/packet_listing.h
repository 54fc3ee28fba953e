// The packet listing: one member decoded from its start with a line per
// LZMA packet on standard output, telling where the packet lies in the
// file (mpos: the oldest of the four input bytes the range coder's code
// holds) and in the uncompressed data (dpos), what it is and the bytes it
// makes. It decodes with the tester's packet loop through hooks, so the
// decoding is the tester's own; only sync flushes differ: the listing
// restarts the range coder after one and goes on.
#pragma once

#include <cstdint>

class Member_tester;

// "'A' (0x41)" for a printable byte, "    (0x0A)" for another. The text
// stays valid until 8 more calls have been made.
const char* format_byte(uint8_t byte);

// Writes ` "` the last `length` bytes the tester stored, oldest first, with
// control bytes as '.', then `"` and a newline.
void print_copied_bytes(const Member_tester& tester, int length);

// Decodes the fresh `tester` to its end; data_pos and member_pos place the
// member in the data and in the file. With show false nothing is printed.
// Returns decode_ok, decode_data_error, decode_truncated,
// decode_trailer_error or decode_bad_marker.
int list_packets(Member_tester& tester, uint64_t data_pos, uint64_t member_pos, bool show);
