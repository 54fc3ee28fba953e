// The members at the start of a file that workers decode at once: each is
// decoded whole from memory (read by its worker when the file is indexed,
// else by the main thread as it streams in), and the main thread writes
// and reports them in file order, exactly as the file decoder would. From the first member that
// is not clean, or not handed to a worker, the file decoder goes on alone:
// it reports whatever is wrong there as it always does.
#pragma once

#include <cstdint>
#include <vector>

class Name_printer;

// Where the file decoder goes on.
struct Decoder_handover {
  std::vector<uint8_t> replay;  // the input bytes read from there on
  int64_t file_pos = 0;
  bool first_member = true;
};

// Writes and reports the members that `threads` workers (2 or more) decode
// cleanly. A seekable file of one member is left to the file decoder whole.
// Write failures are thrown as Error, as the file decoder throws them.
Decoder_handover decode_members_at_once(int infd, const Name_printer& printer,
                                        int64_t percent_unit, int threads);
