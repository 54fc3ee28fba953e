// Member_decoder decodes the LZMA stream of one member into a circular
// dictionary of exactly the member's dictionary size, pushes each run of new
// bytes through the CRC to the sink, and checks the trailer. Between calls,
// dict_buffer[flushed_pos, dict_pos) are decoded bytes not yet flushed, and
// the byte at index i < dict_pos has data position data_base + i.
#pragma once

#include <cstdint>
#include <memory>

#include "crc32.h"
#include "range_decoder.h"

class Name_printer;

enum Decode_result {
  decode_ok = 0,
  decode_data_error = 1,
  decode_truncated = 2,
  decode_trailer_error = 3,
  decode_bad_marker = 4,
};

class Member_decoder {
 public:
  static constexpr uint64_t no_limit = ~uint64_t{0};

  // Only data positions in [write_begin, write_end) reach the sink; every
  // byte goes through the CRC. sink_fd -1 decodes without writing.
  Member_decoder(File_range_decoder& source, uint32_t dict_size, int sink_fd,
                 uint64_t write_begin = 0, uint64_t write_end = no_limit);
  Member_decoder(const Member_decoder&) = delete;
  Member_decoder& operator=(const Member_decoder&) = delete;

  Decode_result decode(const Name_printer& printer);

  uint64_t data_position() const { return data_base + dict_pos; }
  uint32_t crc() const { return crc_register ^ crc_initial; }

 private:
  // Half a pipe's usual capacity: a reader drains one piece while the next
  // is decoded, where a whole pipe's worth would make the two take turns.
  static constexpr uint32_t flush_piece = 32768;

  // The buffer index of the byte distance + 1 behind the write position
  // (distance below dict_size).
  uint32_t index_of(uint32_t distance) const {
    return dict_pos > distance ? dict_pos - distance - 1 : dict_size + dict_pos - distance - 1;
  }
  uint8_t peek(uint32_t distance) const { return dict_buffer[index_of(distance)]; }
  void put_byte(uint8_t b) {
    dict_buffer[dict_pos] = b;
    if (++dict_pos >= dict_size) flush();
  }
  void copy_block(uint32_t distance, int length);
  void flush();
  bool verify_trailer(const Name_printer& printer);

  uint64_t write_begin;
  uint64_t write_end;
  uint64_t data_base = 0;
  File_range_decoder& source;
  uint32_t dict_size;
  std::unique_ptr<uint8_t[]> dict_buffer;
  uint32_t dict_pos = 0;
  uint32_t flushed_pos = 0;
  uint32_t crc_register = crc_initial;
  int sink_fd;
  bool dict_wrapped = false;
};
