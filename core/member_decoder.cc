#include "member_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "member_format.h"
#include "messages.h"
#include "program.h"

Member_decoder::Member_decoder(File_range_decoder& source, uint32_t dict_size, int sink_fd,
                               uint64_t write_begin, uint64_t write_end)
    : write_begin(write_begin),
      write_end(write_end),
      source(source),
      dict_size(dict_size),
      dict_buffer(new uint8_t[dict_size]),
      sink_fd(sink_fd) {
  // The byte "before" the member's first byte reads as 0.
  dict_buffer[dict_size - 1] = 0;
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

void Member_decoder::copy_block(uint32_t distance, int length) {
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

void Member_decoder::flush() {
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
  if (dict_pos >= dict_size) {
    data_base += dict_pos;
    dict_pos = 0;
    dict_wrapped = true;
  }
  flushed_pos = dict_pos;
}

bool Member_decoder::verify_trailer(const Name_printer& printer) {
  Member_trailer trailer;
  const int got = source.read_data(trailer.bytes, trailer_size);
  bool good = true;
  if (got < trailer_size) {
    good = false;
    if (verbosity_level >= 0) {
      printer.announce();
      std::fprintf(stderr, "Trailer truncated at trailer position %d; some checks may fail.\n", got);
    }
  }
  const uint64_t data_size = data_position();
  const uint64_t member_size = uint64_t(source.member_position());
  if (trailer.crc() != crc()) {
    good = false;
    if (verbosity_level >= 0) {
      printer.announce();
      std::fprintf(stderr, "CRC mismatch; stored %08X, computed %08X\n", trailer.crc(), crc());
    }
  }
  if (trailer.data_size() != data_size) {
    good = false;
    if (verbosity_level >= 0) {
      printer.announce();
      std::fprintf(stderr, "Data size mismatch; stored %llu (0x%llX), computed %llu (0x%llX)\n",
                   (unsigned long long)trailer.data_size(), (unsigned long long)trailer.data_size(),
                   (unsigned long long)data_size, (unsigned long long)data_size);
    }
  }
  if (trailer.member_size() != member_size) {
    if (verbosity_level >= 0) {
      printer.announce();
      std::fprintf(stderr, "Member size mismatch; stored %llu (0x%llX), computed %llu (0x%llX)\n",
                   (unsigned long long)trailer.member_size(),
                   (unsigned long long)trailer.member_size(), (unsigned long long)member_size,
                   (unsigned long long)member_size);
    }
    return false;
  }
  if (!good) return false;
  if (verbosity_level >= 2) {
    if (verbosity_level >= 4) print_dictionary_size(dict_size);
    if (data_size == 0 || member_size == 0) {
      std::fputs("no data compressed.  ", stderr);
    } else {
      const double ratio = 100.0 * double(member_size) / double(data_size);
      std::fprintf(stderr, "%6.3f:1, %5.2f%% ratio, %5.2f%% saved.  ",
                   double(data_size) / double(member_size), ratio, 100.0 - ratio);
    }
    if (verbosity_level >= 4) std::fprintf(stderr, "CRC %08X, ", trailer.crc());
    if (verbosity_level >= 3)
      std::fprintf(stderr, "decompressed %9llu, compressed %8llu.  ", (unsigned long long)data_size,
                   (unsigned long long)member_size);
  }
  if (program().report_final_code && source.final_code() != 0 && verbosity_level >= 1) {
    printer.announce();
    std::fprintf(stderr, "Range decoder final code is %08X\n", source.final_code());
  }
  return true;
}

Decode_result Member_decoder::decode(const Name_printer& printer) {
  Lzma_models m;
  Range_decoder rd(source);
  int state = 0;
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
  rd.load();
  while (true) {
    if (!rd.start_packet()) {
      flush();
      return decode_truncated;
    }
    // Hand the output on in pieces, so that a reader at the other end of a
    // pipe works while we decode instead of waiting for a whole dictionary.
    if (dict_pos - flushed_pos >= flush_piece) flush();
    const int pos_state = int(data_position() & pos_state_mask);
    if (rd.decode_bit(m.match_probs[state][pos_state]) == 0) {
      const uint8_t prev = dict_buffer[dict_pos > 0 ? dict_pos - 1 : dict_size - 1];
      Adaptive_bit* const coder = m.literal_probs[literal_context(prev)];
      const uint8_t byte = state_is_literal(state)
                               ? uint8_t(rd.decode_tree<8>(coder))
                               : rd.decode_matched_literal(coder, peek(rep0));
      state = state_after_literal(state);
      put_byte(byte);
      continue;
    }
    if (rd.decode_bit(m.rep_probs[state]) == 1) {
      if (rd.decode_bit(m.rep0_probs[state]) == 0) {
        if (rd.decode_bit(m.long_rep0_probs[state][pos_state]) == 0) {
          state = state_after_short_rep(state);
          put_byte(peek(rep0));
          continue;
        }
      } else {
        uint32_t distance;
        if (rd.decode_bit(m.rep1_probs[state]) == 0) {
          distance = rep1;
        } else {
          if (rd.decode_bit(m.rep2_probs[state]) == 0) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      state = state_after_rep(state);
      const int length = min_match_len + int(rd.decode_length(m.rep_length_probs, pos_state));
      copy_block(rep0, length);
      continue;
    }
    const int length = min_match_len + int(rd.decode_length(m.match_length_probs, pos_state));
    const uint32_t slot = rd.decode_tree<dist_slot_bits>(m.slot_probs[len_state(length)]);
    uint32_t distance = slot;
    if (slot >= start_dist_model) {
      const int direct = int(slot >> 1) - 1;
      distance = (2 | (slot & 1)) << direct;
      if (slot < end_dist_model) {
        distance += rd.decode_reverse_tree(m.distance_probs + distance - slot, direct);
      } else {
        distance += rd.decode_direct_bits(direct - align_bits) << align_bits;
        // The source is now known to within 16 bytes and is likely far
        // back, out of the cache: fetch it while the last bits are decoded.
        if (distance + 15 < dict_size) {
          __builtin_prefetch(&dict_buffer[index_of(distance + 15)]);
          __builtin_prefetch(&dict_buffer[index_of(distance)]);
        }
        distance += rd.decode_reverse_tree(m.align_probs, align_bits);
        if (distance == marker_distance) {
          rd.normalize();
          rd.sync();
          flush();
          if (length == end_marker_len)
            return verify_trailer(printer) ? decode_ok : decode_trailer_error;
          if (length == sync_flush_marker_len) {
            rd.load();
            continue;
          }
          if (verbosity_level >= 0) {
            printer.announce();
            std::fprintf(stderr, "Unsupported marker code '%d'\n", length);
          }
          return decode_bad_marker;
        }
      }
    }
    state = state_after_match(state);
    if (distance >= dict_size || (distance >= dict_pos && !dict_wrapped)) {
      rd.sync();
      flush();
      return decode_data_error;
    }
    rep3 = rep2;
    rep2 = rep1;
    rep1 = rep0;
    rep0 = distance;
    copy_block(rep0, length);
  }
}
