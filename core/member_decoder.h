// Member_decoder decodes the LZMA stream of one member from a file, with
// the one packet loop, into a dictionary of the member's dictionary size,
// and checks and reports the trailer.
#pragma once

#include <cstdint>

#include "decoder_dictionary.h"
#include "member_format.h"
#include "range_decoder.h"

class Name_printer;

enum Decode_result {
  decode_ok = 0,
  decode_data_error = 1,
  decode_truncated = 2,
  decode_trailer_error = 3,
  decode_bad_marker = 4,
};

// Which fields of a trailer differ from what was decoded.
struct Trailer_mismatch {
  bool crc = false;
  bool data_size = false;
  bool member_size = false;
  bool any() const { return crc || data_size || member_size; }
};

inline Trailer_mismatch compare_trailer(const Member_trailer& trailer, uint32_t crc,
                                        uint64_t data_size, uint64_t member_size) {
  return {trailer.crc() != crc, trailer.data_size() != data_size,
          trailer.member_size() != member_size};
}

// Reports a member whose trailer matched: its figures at verbosity 2 and
// above, and, in the recovery tool, a range coder that did not end at 0.
void report_member_success(const Name_printer& printer, uint32_t dict_size, uint64_t data_size,
                           uint64_t member_size, uint32_t crc, uint32_t final_code);

// The dictionary is a base, not a member, so that the packet loop reaches
// it and the decoder through one pointer.
class Member_decoder : private Decoder_dictionary {
 public:
  static constexpr uint64_t no_limit = Decoder_dictionary::no_limit;

  // Only data positions in [write_begin, write_end) reach the sink; every
  // byte goes through the CRC. sink_fd -1 decodes without writing.
  // expected_size is the data size the member's trailer gives, where it is
  // known: it sizes the dictionary's first buffer (decoder_dictionary.h).
  Member_decoder(File_range_decoder& source, uint32_t dict_size, int sink_fd,
                 uint64_t write_begin = 0, uint64_t write_end = no_limit,
                 uint64_t expected_size = no_limit)
      : Decoder_dictionary(dict_size, sink_fd, write_begin, write_end, expected_size),
        source(source) {}
  Member_decoder(const Member_decoder&) = delete;
  Member_decoder& operator=(const Member_decoder&) = delete;

  Decode_result decode(const Name_printer& printer);

  using Decoder_dictionary::crc;
  using Decoder_dictionary::data_position;
  // Where the trailer begins, counted from the member's start, once the
  // end marker is decoded: what the member's size must be, less 20, even
  // when the trailer says otherwise.
  int64_t trailer_position() const { return trailer_pos; }

 private:
  bool verify_trailer(const Name_printer& printer);

  File_range_decoder& source;
  int64_t trailer_pos = -1;
};
