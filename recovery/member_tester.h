// Member_tester decodes one member held whole in memory and gives the
// outcome as a number, printing nothing. It can stop at a packet boundary
// once its input position reaches a limit, be copied there, and each copy
// goes on decoding by itself: repair decodes a master once up to a point
// and a copy of it for every trial. It decodes with the one packet loop
// of every decoder (packet_decoder.h).
//
// A tester is fresh after construction, stopped after test_decode returns
// -1 (it may be decoded further, copied or destroyed) and finished after
// any other result (its fields may be read).
#pragma once

#include <cstdint>
#include <memory>

#include "backed_dictionary.h"
#include "decoder_dictionary.h"
#include "member_decoder.h"
#include "memory_source.h"
#include "packet_decoder.h"

class Member_tester {
 public:
  // Decodes to the end.
  static constexpr uint32_t no_limit = 0x7FFFFFFF;
  // The first packet boundary: the header, then the 5 bytes that load the
  // range coder.
  static constexpr uint32_t first_boundary = header_size + 5;

  // `input` holds the member, header first, and must outlive the tester and
  // its copies; input_size is below 2^31. Any dict_size of 1 or more is
  // taken. sink_fd -1 writes nothing; only the data positions in
  // [write_begin, write_end) reach it. Nothing is read yet.
  Member_tester(const uint8_t* input, int input_size, uint32_t dict_size, int sink_fd = -1,
                uint64_t write_begin = 0, uint64_t write_end = Decoder_dictionary::no_limit);
  // The copy shares `input` and decodes by itself. It costs the fixed-size
  // object and what the copy decodes: it reads the bytes the source had
  // decoded from the source's dictionary, which keeps them unchanged (a
  // source that decodes on while copies read it first takes a dictionary
  // of its own), and writes only its own.
  Member_tester(const Member_tester& other);
  // The same copy decoding into `buffer`, dict_size() bytes that nothing
  // else uses while the copy lives.
  Member_tester(const Member_tester& other, std::shared_ptr<uint8_t[]> buffer);
  Member_tester& operator=(const Member_tester&) = delete;

  // Decodes until a packet boundary at which input_pos() >= pos_limit (-1),
  // the end marker with a good trailer (decode_ok), a distance beyond the
  // dictionary or the data (decode_data_error), no input left at a packet
  // boundary (decode_truncated), the end marker with a bad or missing
  // trailer (decode_trailer_error), or any other marker, the sync flush
  // included (decode_bad_marker). A limit below 11, the first packet
  // boundary, returns -1 at once and leaves a fresh tester fresh.
  int test_decode(uint32_t pos_limit = no_limit);

  // A stopped tester goes on reading `input` instead of its own input: the
  // same size, the same bytes from input_pos() on wherever the caller wants
  // the same outcome. It must outlive the tester and its copies.
  void read_from(const uint8_t* input) { source.read_from(input); }

  // Index in the member of the next byte the range decoder takes.
  int input_pos() const { return source.position(); }
  int input_size() const { return source.end(); }
  const uint8_t* input() const { return source.bytes(); }
  // Bytes decoded so far.
  uint64_t data_position() const { return dict.data_position(); }
  // CRC-32 of the bytes decoded so far, as a trailer stores it.
  uint32_t crc() const { return dict.crc(); }
  // The largest distance (bytes back minus one) of any new-distance match
  // decoded so far, invalid ones included.
  uint32_t max_rep0() const { return max_rep0_; }
  uint32_t dict_size() const { return dict.size(); }
  uint32_t final_code() const { return source.final_code(); }
  // The byte distance + 1 behind the write position (distance below the
  // dictionary's size): what print_copied_bytes needs.
  uint8_t byte_back(uint32_t distance) const {
    return backing ? Backed_dictionary::peek(dict, backing.get(), own_from, distance)
                   : dict.peek(distance);
  }

  // For decoders with hooks of their own (the packet listing): load_code()
  // takes the 5 bytes that start the range coder, at the member's start and
  // after a sync flush; decode_with() runs the packet loop with `hooks`
  // (packet_decoder.h) until a stop, keeping max_rep0 and the position as
  // test_decode does; check_trailer() takes the 20 bytes after an end
  // marker and compares them with what was decoded (false, taking nothing,
  // when fewer than 20 are left).
  void load_code() { ::load_code(source); }
  template <class Hooks>
  Packet_stop decode_with(Hooks& hooks, int& marker_length) {
    return decode_until(no_limit, hooks, marker_length);
  }
  bool check_trailer();

 private:
  template <class Hooks>
  Packet_stop decode_until(uint32_t pos_limit, Hooks& hooks, int& marker_length) {
    Counting_hooks<Hooks> counting{hooks, max_rep0_};
    prepare_to_write();
    source.set_limit(pos_limit);
    if (!backing) return decode_packets(s, source, dict, counting, marker_length);
    Backed_dictionary view(dict, backing.get(), own_from);
    return decode_packets(s, source, view, counting, marker_length);
  }

  // Adds max_rep0 to the caller's hooks.
  template <class Hooks>
  struct Counting_hooks {
    Hooks& inner;
    uint32_t& max_rep0;
    template <class Decoder, class Dictionary>
    bool stop(const Decoder& rd, const Dictionary& d) {
      return inner.stop(rd, d);
    }
    void literal(uint8_t byte, int state, uint8_t match_byte) { inner.literal(byte, state, match_byte); }
    void short_rep(uint8_t byte, uint32_t rep0) { inner.short_rep(byte, rep0); }
    void rep(int which, uint32_t rep0, int length) { inner.rep(which, rep0, length); }
    void match(uint32_t distance, int length) {
      if (distance > max_rep0) max_rep0 = distance;
      inner.match(distance, length);
    }
    void copied(int length) { inner.copied(length); }
  };

  void prepare_to_write();

  // The dictionary's fields first: every packet reads them.
  Decoder_dictionary dict;
  Memory_source source;
  // The dictionary of the tester this one was copied from, which holds the
  // data positions below own_from; null once this one holds them all.
  std::shared_ptr<const uint8_t[]> backing;
  uint64_t own_from = 0;
  Lzma_decoder_state s;
  uint32_t max_rep0_ = 0;
};
