#include "match_finder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <sys/mman.h>

#include "file_io.h"
#include "member_format.h"
#include "messages.h"
#include "resident_pages.h"

namespace {

// The largest block of heads and links whose byte size fits in 32 bits.
constexpr int64_t max_table_entries = 0x1FFFFFFF;
constexpr int min_buffer_size = 65536;
constexpr int min_hash_bits = 16;
constexpr int halved_hash_above = 0x4000000;  // 64 MiB

// The searches jump all over the window and the tables: with large pages
// far fewer of those jumps miss the address translation cache. Only a hint;
// what the system cannot do it ignores.
void advise_large_pages(void* block, size_t size) {
  // madvise needs a page-aligned start, so the range is rounded inwards; a block holding no whole
  // page is skipped.
  constexpr uintptr_t page = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* checked_realloc(void* old, size_t size) {
  void* grown = std::realloc(old, size);
  // A failed realloc leaves the old block allocated and buffer still pointing to it, so the
  // constructor's handler can free it.
  if (grown == nullptr) throw std::bad_alloc();
  advise_large_pages(grown, size);
  return grown;
}

// The window first allocated: a dictionary, grown to the full window for a
// longer input. An input in memory that long gets its final window at once,
// one byte longer than the input if that is smaller, so that its end is
// seen on the first read: growing would leave the first window behind as a
// hole in the allocator's heap, resident in every worker. Once the whole
// input is in the window, its capacity changes nothing coded.
int first_window(const Byte_source& source, int dict_size, int64_t full_window) {
  const int first = std::max(min_buffer_size, dict_size);
  const std::optional<size_t> left = source.known_left();
  if (!left || *left < size_t(first)) return first;
  return int(std::max<uint64_t>(first, std::min<uint64_t>(uint64_t(full_window), *left + 1)));
}

}  // namespace

Matchfinder_base::Matchfinder_base(int keep_before, int dict_size, int keep_after,
                                   int window_factor, int small_head_count, int link_factor,
                                   Byte_source source)
    : keep_before(keep_before),
      buffer_capacity(first_window(source, dict_size, int64_t(window_factor) * dict_size +
                                                          keep_before + keep_after)),
      dict_size(dict_size),
      small_head_count(small_head_count),
      source(source) {
  try {
    buffer = static_cast<uint8_t*>(checked_realloc(nullptr, size_t(buffer_capacity)));
    // A short input keeps the small first window.
    const int64_t full_window = int64_t(window_factor) * dict_size + keep_before + keep_after;
    if (!start_reading_as_needed() && refill() && !input_ended && full_window > buffer_capacity) {
      buffer = static_cast<uint8_t*>(checked_realloc(buffer, size_t(full_window)));
      buffer_capacity = int(full_window);
      refill();
    }
    if (input_ended) {
      this->dict_size = std::max(int(min_dict_size), std::min(dict_size, stream_pos));
      scan_limit = buffer_capacity;
      // A worker's block: its window is never slid back over the history.
      history_released = source.known_left().has_value();
    } else {
      scan_limit = buffer_capacity - keep_after;
    }
    set_stop_pos();
    size_head_table();
    link_count = (this->dict_size + 1) * link_factor;
    const int64_t entries = int64_t(head_count) + link_count;
    if (entries > max_table_entries) throw std::bad_alloc();
    heads = new (std::nothrow) int32_t[size_t(entries)];
    if (heads == nullptr) throw std::bad_alloc();
    advise_large_pages(heads, size_t(entries) * sizeof *heads);
  } catch (...) {
    std::free(buffer);
    throw;
  }
  links = heads + head_count;
  clear_heads();
}

Matchfinder_base::~Matchfinder_base() {
  delete[] heads;
  release_pages(buffer, size_t(buffer_capacity));
  std::free(buffer);
}

int Matchfinder_base::four_byte_head_count(int dict_size) {
  // 64 MiB gives 26 bits and 2^24 entries; one byte more gives 27 bits and 2^25, halved to 2^24
  // again.
  const int bits = std::bit_width(uint32_t(dict_size - 1));
  const int count = 1 << std::max(min_hash_bits, bits - 2);
  return dict_size > halved_hash_above ? count / 2 : count;
}

void Matchfinder_base::size_head_table() {
  const int count = four_byte_head_count(dict_size);
  hash4_mask = uint32_t(count - 1);
  head_count = small_head_count + count;
}

void Matchfinder_base::clear_heads() { std::fill_n(heads, head_count, 0); }

bool Matchfinder_base::refill() {
  if (!input_ended && stream_pos < buffer_capacity) {
    const int wanted = buffer_capacity - stream_pos;
    const int got = source.read(buffer + stream_pos, wanted);
    stream_pos += got;
    if (got < wanted) {
      if (errno != 0) throw Error{"Read error"};
      input_ended = true;
      scan_limit = buffer_capacity;
      set_stop_pos();
    }
  }
  return pos < stream_pos;
}

bool Matchfinder_base::start_reading_as_needed() {
  const std::optional<size_t> left = source.known_left();
  if (!source.read_as_needed() || *left >= size_t(buffer_capacity)) return false;
  stream_pos = int(*left);
  input_ended = true;
  read_next_step();
  return true;
}

void Matchfinder_base::read_next_step() {
  const int wanted = std::min(read_step, stream_pos - filled);
  const int got = source.read(buffer + filled, wanted);
  if (got < wanted) throw Error{errno != 0 ? "Read error" : input_shrank_message};
  filled += got;
  step_pos = filled < stream_pos ? filled - read_ahead : never;
  set_stop_pos();
}

void Matchfinder_base::reach_stop() {
  while (pos >= step_pos) read_next_step();
  if (pos >= scan_limit) normalize_pos();
}

void Matchfinder_base::normalize_pos() {
  if (pos > stream_pos) fail_internal("pos > stream_pos in Matchfinder_base::normalize_pos.");
  if (input_ended) return;
  // Keeps keep_before + dict_size bytes behind pos, which becomes the new pos.
  const int offset = pos - keep_before - dict_size;
  std::memmove(buffer, buffer + offset, size_t(stream_pos - offset));
  data_base += uint64_t(offset);
  pos -= offset;
  stream_pos -= offset;
  // Entries that fell out of the window become empty.
  int32_t* const end = heads + head_count + link_count;
  // Entries are index plus 1: with offset 100, entry 101 becomes 1, the first byte kept, while
  // entry 100 becomes 0.
  for (int32_t* e = heads; e < end; ++e) *e = std::max(*e - offset, 0);
  refill();
}

void Matchfinder_base::release_history_pages() {
  history_checked = pos;
  // Every reach back, a rewind included, stays within keep_before plus a
  // dictionary of pos; the margin is for good measure.
  const int unread_below = pos - keep_before - dict_size - 65536;
  if (unread_below > 0) release_pages(buffer, size_t(unread_below));
}

void Matchfinder_base::discard_history() {
  history_checked = 0;
  std::memmove(buffer, buffer + pos, size_t(bytes_present() - pos));
  stream_pos -= pos;
  if (step_pos != never) {
    filled -= pos;
    step_pos -= pos;
    set_stop_pos();
  }
  pos = 0;
  link_pos = 0;
  data_base = 0;
  refill();
  // A short last member gets a smaller dictionary; the block stays.
  if (input_ended && stream_pos < dict_size) {
    dict_size = std::max(stream_pos, int(min_dict_size));
    size_head_table();
    links = heads + head_count;
  }
  clear_heads();
}
