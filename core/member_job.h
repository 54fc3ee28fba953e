// A member decoded by a worker from memory, so that the main thread can
// write and report it as the file decoder would have. The worker's
// dictionary is as large as the member's data (which it then holds whole,
// as the output), while the matches are held to the header's dictionary
// size; anything other than a stream that ends exactly before a matching
// trailer is not clean, and the file decoder then takes over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "member_index.h"

using Member_bytes = std::shared_ptr<const std::vector<uint8_t>>;

// A member for a worker: its bytes read already (from a pipe), or where the
// worker reads it in a seekable file.
struct Member_job {
  Member_bytes bytes = nullptr;  // null: read `range` of `fd`
  int fd = -1;
  Byte_range range = {};
  uint64_t cost = 0;  // member_job_cost

  uint64_t size() const { return bytes != nullptr ? bytes->size() : uint64_t(range.size); }
};

// The largest data size a worker decodes: its dictionary holds it all.
inline constexpr uint64_t max_job_data_size = uint64_t{1} << 30;

struct Decoded_member {
  bool clean = false;  // decoded exactly as the file decoder would, trailer matching
  std::shared_ptr<const uint8_t[]> data;
  uint64_t data_size = 0;
  uint32_t dict_size = 0;  // from the header
  uint32_t crc = 0;
  uint32_t final_code = 0;  // the range coder's code after the end marker
};

// The memory that decoding `member` takes: its bytes and a dictionary of
// the data size its trailer states.
uint64_t member_job_cost(const std::vector<uint8_t>& member);
uint64_t member_job_cost(uint64_t member_size, uint64_t data_size);

// Reads the member if need be and decodes it; a member that cannot be read
// whole is not clean, and the file decoder meets the failure again.
Decoded_member decode_member_job(const Member_job& job, const std::atomic<bool>& abandoned);

// Decodes a whole member. Stops early, not clean, once `abandoned` is set.
Decoded_member decode_member_in_memory(const std::vector<uint8_t>& member,
                                       const std::atomic<bool>& abandoned);
