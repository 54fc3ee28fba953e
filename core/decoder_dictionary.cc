#include "decoder_dictionary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file_io.h"

namespace {

// A buffer one byte larger than the data never reaches its end, so a good
// decode never grows it; it is at least this large, which costs nothing.
constexpr uint64_t least_buffer = 4096;

uint32_t first_buffer_size(uint32_t dict_size, uint64_t expected_size) {
  if (expected_size >= dict_size) return dict_size;
  return uint32_t(std::min<uint64_t>(dict_size, std::max(expected_size + 1, least_buffer)));
}

}  // namespace

Decoder_dictionary::Decoder_dictionary(uint32_t dict_size, int sink_fd, uint64_t write_begin,
                                       uint64_t write_end, uint64_t expected_size)
    : dict_size(first_buffer_size(dict_size, expected_size)),
      sink_fd(sink_fd),
      write_begin(write_begin),
      write_end(write_end),
      whole_size(dict_size) {
  dict_buffer.reset(new uint8_t[this->dict_size]);
  // The byte "before" the member's first byte reads as 0.
  dict_buffer[this->dict_size - 1] = 0;
}

Decoder_dictionary::Decoder_dictionary(const Decoder_dictionary& other, uint64_t copy_from)
    : Decoder_dictionary(other, copy_from, std::shared_ptr<uint8_t[]>(new uint8_t[other.dict_size])) {}

Decoder_dictionary::Decoder_dictionary(const Decoder_dictionary& other, uint64_t copy_from,
                                       std::shared_ptr<uint8_t[]> buffer)
    : dict_buffer(std::move(buffer)),
      dict_pos(other.dict_pos),
      dict_size(other.dict_size),
      data_base(other.data_base),
      flushed_pos(other.flushed_pos),
      dict_wrapped(other.dict_wrapped),
      crc_register(other.crc_register),
      sink_fd(other.sink_fd),
      write_begin(other.write_begin),
      write_end(other.write_end),
      whole_size(other.whole_size) {
  dict_buffer[dict_size - 1] = 0;
  // Data positions [from, end) lie at buffer indices from their position
  // modulo dict_size on, wrapping at most once.
  const uint64_t end = data_position();
  const uint64_t from = std::max(copy_from, end - std::min<uint64_t>(dict_size, end));
  if (from >= end) return;
  const uint32_t first = uint32_t(from % dict_size);
  const uint32_t count = uint32_t(end - from);
  const uint32_t before_wrap = std::min(count, dict_size - first);
  std::memcpy(dict_buffer.get() + first, other.dict_buffer.get() + first, before_wrap);
  std::memcpy(dict_buffer.get(), other.dict_buffer.get(), count - before_wrap);
}

void Decoder_dictionary::unshare() {
  if (dict_buffer.use_count() > 1) dict_buffer = Decoder_dictionary(*this).dict_buffer;
}

namespace {

constexpr uint32_t cache_line = 64;

template <int size>
void copy_piece(uint8_t* dest, const uint8_t* src) {
  uint8_t piece[size];
  std::memcpy(piece, src, size);
  std::memcpy(dest, piece, size);
}

// Copies len bytes forward in pieces of fixed size, the last one ending at
// len. With src and dest at least 16 bytes apart, either way round, a piece
// reads only bytes already in place or not yet overwritten, and a byte
// written twice gets the same value again. Matches are mostly short, and a
// call to memcpy costs more than such a copy.
void copy_near(uint8_t* dest, const uint8_t* src, uint32_t len) {
  if (len >= 16) {
    uint32_t done = 0;
    for (; done + 16 <= len; done += 16) copy_piece<16>(dest + done, src + done);
    if (done < len) copy_piece<16>(dest + len - 16, src + len - 16);
  } else if (len >= 8) {
    copy_piece<8>(dest, src);
    copy_piece<8>(dest + len - 8, src + len - 8);
  } else if (len >= 4) {
    copy_piece<4>(dest, src);
    copy_piece<4>(dest + len - 4, src + len - 4);
  } else {
    for (uint32_t k = 0; k < len; ++k) dest[k] = src[k];
  }
}

}  // namespace

void Decoder_dictionary::copy_block(uint32_t distance, int length) {
  uint32_t i = index_of(distance);
  const uint32_t len = uint32_t(length);
  const bool fits = i < dict_pos ? len < dict_size - dict_pos : len < dict_size - i;
  if (fits) {
    uint8_t* const dest = dict_buffer.get() + dict_pos;
    const uint8_t* const src = dict_buffer.get() + i;
    const uint32_t gap = i < dict_pos ? dict_pos - i : i - dict_pos;
    dict_pos += len;
    // A long repeat comes as matches cut at the length limit, each going on
    // at the same distance where the last one ended: fetch two cache lines
    // from 48 bytes past the run, where the next pieces read.
    if (i + len + 48 + cache_line < dict_size) {
      __builtin_prefetch(src + len + 48);
      __builtin_prefetch(src + len + 48 + cache_line);
    }
    if (gap >= 16) {
      copy_near(dest, src, len);
    } else if (len <= gap) {
      std::memcpy(dest, src, len);
    } else if (src >= dest) {
      // The source stays ahead of the writes (or is the write position
      // itself, at distance dict_size - 1).
      std::memmove(dest, src, len);
    } else {
      // A repeating pattern: everything from src to the write position
      // repeats with period gap, so each copy may take all of it, and the
      // pieces double in size without ever overlapping.
      for (uint32_t done = 0; done < len;) {
        const uint32_t piece = std::min(len - done, gap + done);
        std::memcpy(dest + done, src, piece);
        done += piece;
      }
    }
    return;
  }
  for (int k = 0; k < length; ++k) {
    dict_buffer[dict_pos] = dict_buffer[i];
    if (++dict_pos >= dict_size) flush();
    if (++i >= dict_size) i = 0;
  }
}

void Decoder_dictionary::flush() {
  if (dict_pos <= flushed_pos) return;
  const uint8_t* const run = dict_buffer.get() + flushed_pos;
  const uint32_t size = dict_pos - flushed_pos;
  crc_register = crc32_update(crc_register, run, size);
  if (sink_fd >= 0) {
    // Clip the run [start, start + size) to the write window without any
    // subtraction that could wrap.
    const uint64_t start = data_base + flushed_pos;
    const uint64_t first = std::max(start, write_begin);
    const uint64_t last = std::min(start + size, write_end);
    if (first < last) {
      const int count = int(last - first);
      if (write_fully(sink_fd, run + (first - start), count) != count) throw Error{"Write error"};
    }
  }
  if (dict_pos >= dict_size && dict_size < whole_size) {
    grow();
  } else if (dict_pos >= dict_size) {
    data_base += dict_pos;
    dict_pos = 0;
    dict_wrapped = true;
  }
  flushed_pos = dict_pos;
}


void Decoder_dictionary::grow() {
  const uint32_t size = uint32_t(std::min<uint64_t>(whole_size, uint64_t{2} * dict_size));
  std::shared_ptr<uint8_t[]> larger(new uint8_t[size]);
  std::memcpy(larger.get(), dict_buffer.get(), dict_pos);
  dict_buffer = std::move(larger);
  dict_size = size;
}
