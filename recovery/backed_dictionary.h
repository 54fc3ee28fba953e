// Backed_dictionary is what the packet loop sees of a tester copy's
// dictionary: the bytes the copy decoded itself are in its own buffer, the
// older ones are read from the buffer of the tester it was copied from
// (the backing), which holds them at the same indices and no longer
// changes. So a copy costs what it decodes, not what the dictionary holds.
#pragma once

#include <cstdint>

#include "decoder_dictionary.h"

class Backed_dictionary {
 public:
  Backed_dictionary(Decoder_dictionary& own, const uint8_t* backing, uint64_t own_from)
      : own(own), backing(backing), own_from(own_from) {}

  // Whether the byte distance + 1 behind `data_position` lies before
  // own_from: only the backing has it. At data position 0 a distance
  // reaches "before" the data, which reads as the own buffer's last byte.
  static bool in_backing(uint64_t data_position, uint32_t distance, uint64_t own_from) {
    return data_position - distance - 1 < own_from;
  }
  static uint8_t peek(const Decoder_dictionary& own, const uint8_t* backing, uint64_t own_from,
                      uint32_t distance) {
    return in_backing(own.data_position(), distance, own_from) ? backing[own.index_of(distance)]
                                                               : own.peek(distance);
  }

  // The dictionary of the packet loop.
  uint64_t data_position() const { return own.data_position(); }
  uint32_t unflushed() const { return own.unflushed(); }
  bool reaches(uint32_t distance) const { return own.reaches(distance); }
  uint8_t peek(uint32_t distance) const { return peek(own, backing, own_from, distance); }
  uint8_t previous_byte() const { return peek(0); }
  void prefetch(uint32_t) const {}
  void put_byte(uint8_t b) { own.put_byte(b); }
  void copy_block(uint32_t distance, int length) {
    if (!in_backing(data_position(), distance, own_from)) {
      own.copy_block(distance, length);
      return;
    }
    // Byte by byte, as the source crosses into the own bytes on the way.
    for (int k = 0; k < length; ++k) own.put_byte(peek(distance));
  }
  void flush() { own.flush(); }

 private:
  Decoder_dictionary& own;
  const uint8_t* const backing;
  const uint64_t own_from;
};
