// What a member tester's decode ends with, for the tests and fuzz targets
// that compare decodes: equal outcomes mean the same decoding.
#pragma once

#include <cstdint>
#include <ostream>

#include "member_tester.h"

struct Outcome {
  int result;
  uint32_t crc;
  uint64_t data_position;
  uint32_t max_rep0;
  int input_pos;
  bool operator==(const Outcome&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "result " << o.result << " crc " << o.crc << " data " << o.data_position
              << " max_rep0 " << o.max_rep0 << " input_pos " << o.input_pos;
  }
};

inline Outcome outcome_of(const Member_tester& t, int result) {
  return {result, t.crc(), t.data_position(), t.max_rep0(), t.input_pos()};
}

// Decodes on to the end.
inline Outcome finish(Member_tester& t) { return outcome_of(t, t.test_decode()); }
