/*
 * Runs the packet loop over one member and, only when that ends in decode_ok, reads the trailer
 * from the same source and compares its fields with the CRC, data count and byte count reached by
 * then. Messages go to stderr as verbosity_level allows, while the returned result does not depend
 * on it. A member whose trailer matches is passed on to the success report.
 */
#include "member_decoder.h"

#include <cstdio>

#include "messages.h"
#include "member_stream.h"
#include "program.h"

bool Member_decoder::verify_trailer(const Name_printer& printer) {
  Member_trailer trailer;
  // Taken before the read below moves the source on: a 36-byte member gives 16 here, and
  // member_size further down, taken after the read, gives 36.
  trailer_pos = source.member_position();
  const int got = source.read_data(trailer.bytes, trailer_size);
  bool good = true;
  // A short trailer already decides the result, but the comparisons still run so that their
  // mismatches are reported too.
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
  report_member_success(printer, size(), data_size, member_size, trailer.crc(), source.final_code());
  return true;
}

void report_member_success(const Name_printer& printer, uint32_t dict_size, uint64_t data_size,
                           uint64_t member_size, uint32_t crc, uint32_t final_code) {
  if (verbosity_level >= 2) {
    if (verbosity_level >= 4) print_dictionary_size(dict_size);
    // Either size being zero would make one of the divisions below divide by zero. With 1000 data
    // bytes in a 250-byte member they print 4.000:1, 25.00% ratio, 75.00% saved.
    if (data_size == 0 || member_size == 0) {
      std::fputs("no data compressed.  ", stderr);
    } else {
      const double ratio = 100.0 * double(member_size) / double(data_size);
      std::fprintf(stderr, "%6.3f:1, %5.2f%% ratio, %5.2f%% saved.  ",
                   double(data_size) / double(member_size), ratio, 100.0 - ratio);
    }
    if (verbosity_level >= 4) std::fprintf(stderr, "CRC %08X, ", crc);
    if (verbosity_level >= 3)
      std::fprintf(stderr, "decompressed %9llu, compressed %8llu.  ", (unsigned long long)data_size,
                   (unsigned long long)member_size);
  }
  // Stands outside the block above because it already applies at verbosity 1; it only informs and
  // leaves the member's result good.
  if (program().report_final_code && final_code != 0 && verbosity_level >= 1) {
    printer.announce();
    std::fprintf(stderr, "Range decoder final code is %08X\n", final_code);
  }
}

Decode_result Member_decoder::decode(const Name_printer& printer) {
  Decoder_dictionary& dict = *this;
  No_packet_hooks hooks;
  // Brings the marker's code out of decode_stream for the message below.
  int length = 0;
  const Decode_result result = decode_stream(source, dict, hooks, length);
  if (result == decode_ok) return verify_trailer(printer) ? decode_ok : decode_trailer_error;
  if (result == decode_bad_marker && verbosity_level >= 0) {
    printer.announce();
    std::fprintf(stderr, "Unsupported marker code '%d'\n", length);
  }
  return result;
}
