// Decoder_dictionary is the circular dictionary of one member's decoding:
// it decodes as one of exactly the member's dictionary size, each run of
// new bytes pushed through the CRC to the sink. Between calls,
// dict_buffer[flushed_pos, dict_pos) are decoded bytes not yet flushed,
// and the byte at index i < dict_pos has data position data_base + i,
// data_base being a whole number of dictionary cycles.
//
// Where the member's data size is known from its trailer, the buffer first
// holds just that: a good decode reaches no further back than its data, and
// a dictionary as large as the header says costs its allocation on every
// copy of a trial. Data that pass the buffer's end before it is the whole
// dictionary (a wrong trailer, or a decode gone astray, which often makes
// far more data than the member holds) double it, up to the whole, keeping
// every byte at its index: no decode depends on the size expected, and a
// trial pays for what it decodes.
#pragma once

#include <cstdint>
#include <memory>

#include "crc32.h"

class Decoder_dictionary {
 public:
  static constexpr uint64_t no_limit = ~uint64_t{0};
  // Half a pipe's usual capacity: a reader drains one piece while the next
  // is decoded, where a whole pipe's worth would make the two take turns.
  static constexpr uint32_t flush_piece = 32768;

  // Only data positions in [write_begin, write_end) reach the sink; every
  // byte goes through the CRC. sink_fd -1 decodes without writing.
  // expected_size is the data size the member's trailer gives, or no_limit.
  Decoder_dictionary(uint32_t dict_size, int sink_fd, uint64_t write_begin = 0,
                     uint64_t write_end = no_limit, uint64_t expected_size = no_limit);
  // The copy has a buffer of its own holding the source's bytes of the data
  // positions from copy_from on (those the dictionary still holds); 0
  // copies the whole used part.
  Decoder_dictionary(const Decoder_dictionary& other, uint64_t copy_from = 0);
  // The same copy in `buffer`, of the source's size and used by nothing
  // else: a caller that makes copy after copy saves their allocations.
  Decoder_dictionary(const Decoder_dictionary& other, uint64_t copy_from,
                     std::shared_ptr<uint8_t[]> buffer);
  Decoder_dictionary& operator=(const Decoder_dictionary&) = delete;

  // The buffer, for readers that share it; the buffer does not change while
  // it is shared once the owner calls unshare() before it writes.
  std::shared_ptr<const uint8_t[]> shared_buffer() const { return dict_buffer; }
  // Takes a buffer of its own, with the used part, while others share it.
  void unshare();

  uint64_t data_position() const { return data_base + dict_pos; }
  uint32_t crc() const { return crc_register ^ crc_initial; }
  // The size of the buffer as it is now.
  uint32_t size() const { return dict_size; }
  uint32_t unflushed() const { return dict_pos - flushed_pos; }

  // Whether a new match at `distance` stays inside the data decoded so far.
  bool reaches(uint32_t distance) const {
    return distance < dict_size && (distance < dict_pos || dict_wrapped);
  }
  // The byte distance + 1 behind the write position (distance below
  // dict_size); distance 0 is the last byte written.
  uint8_t peek(uint32_t distance) const { return dict_buffer[index_of(distance)]; }
  // The buffer index of that byte.
  uint32_t index_of(uint32_t distance) const {
    return dict_pos > distance ? dict_pos - distance - 1 : dict_size + dict_pos - distance - 1;
  }
  // The byte before the write position; 0 before the member's first byte.
  uint8_t previous_byte() const { return dict_buffer[dict_pos > 0 ? dict_pos - 1 : dict_size - 1]; }
  // Fetches the source of a far match early; it is likely out of the cache.
  void prefetch(uint32_t distance) const {
    if (distance + 15 < dict_size) {
      __builtin_prefetch(&dict_buffer[index_of(distance + 15)]);
      __builtin_prefetch(&dict_buffer[index_of(distance)]);
    }
  }

  void put_byte(uint8_t b) {
    dict_buffer[dict_pos] = b;
    if (++dict_pos >= dict_size) flush();
  }
  void copy_block(uint32_t distance, int length);
  void flush();

 private:
  // At the buffer's end before the whole dictionary: the data so far go to
  // a buffer twice as large (at most the whole), at the same indices.
  void grow();

  // What every packet reads first.
  std::shared_ptr<uint8_t[]> dict_buffer;
  uint32_t dict_pos = 0;
  uint32_t dict_size;
  uint64_t data_base = 0;
  uint32_t flushed_pos = 0;
  bool dict_wrapped = false;
  uint32_t crc_register = crc_initial;
  int sink_fd;
  uint64_t write_begin;
  uint64_t write_end;
  uint32_t whole_size;  // the member's dictionary size
};
