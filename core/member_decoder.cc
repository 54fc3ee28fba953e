#include "member_decoder.h"

#include <cstdio>

#include "messages.h"
#include "packet_decoder.h"
#include "program.h"

bool Member_decoder::verify_trailer(const Name_printer& printer) {
  Member_trailer trailer;
  trailer_pos = source.member_position();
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
  const Trailer_mismatch mismatch = compare_trailer(trailer, crc(), data_size, member_size);
  if (mismatch.crc) {
    good = false;
    if (verbosity_level >= 0) {
      printer.announce();
      std::fprintf(stderr, "CRC mismatch; stored %08X, computed %08X\n", trailer.crc(), crc());
    }
  }
  if (mismatch.data_size) {
    good = false;
    if (verbosity_level >= 0) {
      printer.announce();
      std::fprintf(stderr, "Data size mismatch; stored %llu (0x%llX), computed %llu (0x%llX)\n",
                   (unsigned long long)trailer.data_size(), (unsigned long long)trailer.data_size(),
                   (unsigned long long)data_size, (unsigned long long)data_size);
    }
  }
  if (mismatch.member_size) {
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
    if (verbosity_level >= 4) print_dictionary_size(size());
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
  Lzma_decoder_state s;
  Decoder_dictionary& dict = *this;
  No_packet_hooks hooks;
  load_code(source);
  while (true) {
    int length = 0;
    switch (decode_packets(s, source, dict, hooks, length)) {
      case Packet_stop::input_ended:
      case Packet_stop::limit:  // never, with no hooks
        return decode_truncated;
      case Packet_stop::data_error:
        return decode_data_error;
      case Packet_stop::marker:
        break;
    }
    if (length == end_marker_len) return verify_trailer(printer) ? decode_ok : decode_trailer_error;
    if (length != sync_flush_marker_len) {
      if (verbosity_level >= 0) {
        printer.announce();
        std::fprintf(stderr, "Unsupported marker code '%d'\n", length);
      }
      return decode_bad_marker;
    }
    load_code(source);
  }
}
