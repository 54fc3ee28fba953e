#include "repair_search.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "member_decoder.h"
#include "member_format.h"
#include "messages.h"
#include "recovery_helpers.h"
#include "trial_line.h"

namespace {

// A window of positions shares one master, which stops this many bytes
// below the window's lowest position.
constexpr int window_size = 100;
constexpr int master_margin = 16;
// How far below its first position a search goes on.
constexpr int search_depth = 50000;
constexpr uint32_t large_dict_size = 32u << 20;

// Decodes the whole member with a dictionary of `size` bytes; on decode_ok
// header byte 5 gets the smallest codable size at or above it.
int try_dictionary_size(uint8_t* member, int member_size, uint32_t size, uint32_t* max_rep0) {
  Member_tester tester(member, member_size, size);
  const int result = tester.test_decode();
  if (result == decode_ok) member[5] = encode_dict_size(size);
  if (max_rep0 != nullptr) *max_rep0 = tester.max_rep0();
  return result;
}

}  // namespace

std::unique_ptr<uint8_t[]> read_member(int fd, int64_t member_pos, int64_t member_size) {
  if (member_size <= 0 || member_size > 0x7FFFFFFF) {
    report_error("Member is larger than LONG_MAX.");
    return nullptr;
  }
  if (!seek_to(fd, member_pos)) return nullptr;
  std::unique_ptr<uint8_t[]> member(new uint8_t[size_t(member_size)]);
  if (!read_indexed(fd, member.get(), int(member_size))) return nullptr;
  return member;
}

bool Master::test_copy(int* failure_pos) const {
  Member_tester trial(tester);
  const bool good = trial.test_decode() == decode_ok && trial.input_pos() >= trial.input_size();
  if (!good && failure_pos != nullptr) *failure_pos = trial.input_pos();
  return good;
}

std::unique_ptr<Master> prepare_master(const uint8_t* member, int member_size, uint32_t pos_limit,
                                       uint32_t dict_size) {
  auto master = std::make_unique<Master>(member, member_size, dict_size);
  if (master->tester.test_decode(pos_limit) != -1) return nullptr;
  return master;
}

int repair_by_search(int64_t member_pos, int64_t member_size, uint8_t* member, int min_pos,
                     int max_pos, uint32_t dict_size, char terminator) {
  const int stop_below = max_pos - (search_depth - 1);
  while (min_pos <= max_pos) {
    const int low = std::max(max_pos - window_size, min_pos);
    const auto master =
        prepare_master(member, int(member_size), uint32_t(std::max(0, low - master_margin)), dict_size);
    if (!master) return -1;
    for (int pos = max_pos; pos >= low; --pos) {
      if (verbosity_level >= 2) {
        std::printf("  Trying position %llu %c", (unsigned long long)(member_pos + pos), terminator);
        std::fflush(stdout);
        trial_line_pending = true;
      }
      for (int tries = 0; tries < 255; ++tries) {
        ++member[pos];
        if (master->test_copy(nullptr)) return pos;
      }
      ++member[pos];  // the 256th step brings back the byte as it was
    }
    max_pos = low - 1;
    if (max_pos < stop_below) break;
  }
  return 0;
}

int repair_dictionary_size(uint8_t* member, int member_size) {
  const uint32_t header_dict_size = decode_dict_size(member[5]);
  Member_trailer trailer;
  std::memcpy(trailer.bytes, member + member_size - trailer_size, trailer_size);
  const uint64_t data_size = trailer.data_size();
  bool large_trial = false;
  if (is_valid_dict_size(header_dict_size)) {
    if (data_size <= header_dict_size) return 0;
    large_trial = header_dict_size >= large_dict_size;
  }
  if (!large_trial) {
    const uint32_t size =
        data_size > large_dict_size ? large_dict_size : std::max(uint32_t(data_size), min_dict_size);
    uint32_t max_rep0 = 0;
    const int result = try_dictionary_size(member, member_size, size, &max_rep0);
    if (result == decode_ok) return 5;
    const uint64_t needed = uint64_t(max_rep0) + 1;
    if (result != decode_data_error || needed <= size || needed > max_dict_size) return 0;
  }
  if (data_size <= large_dict_size) return 0;
  const uint32_t size = uint32_t(std::min<uint64_t>(data_size, max_dict_size));
  return try_dictionary_size(member, member_size, size, nullptr) == decode_ok ? 5 : 0;
}
