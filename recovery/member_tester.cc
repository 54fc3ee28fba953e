/*
 * Decodes one member held in memory through the shared packet loop and turns the way the loop
 * stops into a result number. test_decode loads the range coder of a fresh tester, runs the loop
 * and, at an end marker, checks the trailer. A copy starts at its source's position and reads
 * older data from the source's buffer until it has decoded a dictionary's worth itself.
 */
#include "member_tester.h"

#include <algorithm>
#include <utility>

#include "member_format.h"

namespace {

// The data size the member's trailer gives, which sizes the dictionary's
// first buffer (decoder_dictionary.h).
uint64_t trailer_data_size(const uint8_t* input, int input_size) {
  // Too short to hold both a header and a trailer, so there is no size to read.
  if (input_size < header_size + trailer_size) return Decoder_dictionary::no_limit;
  Member_trailer trailer;
  std::copy(input + input_size - trailer_size, input + input_size, trailer.bytes);
  return trailer.data_size();
}

}  // namespace

Member_tester::Member_tester(const uint8_t* input, int input_size, uint32_t dict_size, int sink_fd,
                             uint64_t write_begin, uint64_t write_end)
    : dict(dict_size, sink_fd, write_begin, write_end, trailer_data_size(input, input_size)),
      source(input, input_size, header_size) {}

// A copy of a copy shares its backing and copies the bytes decoded since.
Member_tester::Member_tester(const Member_tester& other)
    : Member_tester(other, std::shared_ptr<uint8_t[]>(new uint8_t[other.dict_size()])) {}

Member_tester::Member_tester(const Member_tester& other, std::shared_ptr<uint8_t[]> buffer)
    : dict(other.dict, other.backing ? other.own_from : other.data_position(), std::move(buffer)),
      source(other.source),
      backing(other.backing ? other.backing : other.dict.shared_buffer()),
      own_from(other.backing ? other.own_from : other.data_position()),
      s(other.s),
      max_rep0_(other.max_rep0_) {}

// Runs before each stretch of decoding. With a dictionary of 4096 bytes and own_from 1000, the
// backing is dropped from position 5096 on, when the last 4096 bytes are all this tester's own.
void Member_tester::prepare_to_write() {
  if (backing && data_position() - own_from >= dict.size()) backing.reset();
  dict.unshare();
}

int Member_tester::test_decode(uint32_t pos_limit) {
  if (pos_limit < first_boundary) return -1;
  // A stopped tester is already past the header, so going on does not load the range coder again.
  if (input_pos() == header_size) load_code();
  No_packet_hooks hooks;
  int length = 0;
  switch (decode_until(pos_limit, hooks, length)) {
    case Packet_stop::limit:  // never, with no hooks
    case Packet_stop::input_ended:
      // The input's end, or the limit: the end is tested first.
      return input_pos() >= input_size() ? decode_truncated : -1;
    case Packet_stop::data_error:
      return decode_data_error;
    case Packet_stop::marker:
      break;
  }
  if (length != end_marker_len) return decode_bad_marker;
  return check_trailer() ? decode_ok : decode_trailer_error;
}

bool Member_tester::check_trailer() {
  if (input_size() - input_pos() < trailer_size) return false;
  Member_trailer trailer;
  std::copy(input() + input_pos(), input() + input_pos() + trailer_size, trailer.bytes);
  // Skipped before comparing, because the position passed below must count the trailer too.
  source.skip(trailer_size);
  return !compare_trailer(trailer, crc(), data_position(), uint64_t(input_pos())).any();
}
