// The members of a range decompression decoded ahead on workers. A worker
// takes a member's bytes, read by the main thread, and decodes the part of
// its data inside the range into a buffer of its own (an anonymous memory
// file); the main thread writes the buffers to the output in member order.
// Only a member that decodes cleanly is written from its buffer: any other
// one, and one too large to hold, is left to the caller, which decodes it
// from the file as without workers and so says and writes the same.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "member_index.h"
#include "work_queue.h"

class Members_ahead {
 public:
  // `wanted`: the indices in `entries` of the members to decode, in order.
  Members_ahead(int infd, const std::vector<Index_entry>& entries, std::vector<size_t> wanted,
                const Byte_range& range, int threads);

  // For the next member of `wanted`: true when its data went to output_fd,
  // false when the caller must decode it (nothing of it written then).
  bool write_next();

 private:
  struct Job {
    const Index_entry* entry;
    std::unique_ptr<uint8_t[]> bytes;  // null: left to the caller
    uint64_t write_begin, write_end;
    int64_t cost;  // what it holds in memory while in flight
  };
  struct Decoded {
    int fd = -1;  // the buffer, -1 when left to the caller
    int64_t cost = 0;
    Decoded() = default;
    Decoded(Decoded&& other) noexcept : fd(other.fd), cost(other.cost) { other.fd = -1; }
    Decoded& operator=(Decoded&& other) noexcept {
      std::swap(fd, other.fd);
      cost = other.cost;
      return *this;
    }
    ~Decoded();
  };

  static Decoded decode(const Job& job);
  void submit_ahead();
  int64_t cost(size_t k) const;

  const int infd;
  const std::vector<Index_entry>& entries;
  const std::vector<size_t> wanted;
  const Byte_range range;
  size_t next_submitted = 0;
  int64_t held = 0;  // the cost of the jobs submitted and not yet written
  Work_queue<Job, Decoded> queue;
};
