/*
 * Prints a member's packets while the tester decodes them. The stop hook notes the current
 * positions, and the hooks for the single packet kinds print them with what was decoded. A repeat
 * or match line is written in two parts: its own hook leaves it open and the copied hook adds the
 * bytes and the newline. list_packets handles what lies between runs of packets, namely markers,
 * the trailer and errors.
 */
#include "packet_listing.h"

#include <cstdio>

#include "member_decoder.h"
#include "member_format.h"
#include "member_tester.h"

namespace {

using ull = unsigned long long;

// Accepts printable ASCII and the upper part of ISO 8859-1; 0x7F to 0x9F are control codes there.
bool shown_as_itself(uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0;
}

// Prints the packets as the tester's loop decodes them. rep0 is followed
// here from the distances the hooks see: a listing starts at the member's
// start, where every distance is 0.
struct Listing_hooks : No_packet_hooks {
  const Member_tester& tester;
  const uint64_t data_pos;
  const uint64_t member_pos;
  const bool show;
  ull mpos = 0, dpos = 0;
  uint32_t rep0 = 0;

  Listing_hooks(const Member_tester& tester, uint64_t data_pos, uint64_t member_pos, bool show)
      : tester(tester), data_pos(data_pos), member_pos(member_pos), show(show) {}

  // Distances are stored less one, so rep0 = 0 means the byte just before. At dpos 100 with rep0 =
  // 4 the source is 95, and the distance is printed as 5.
  ull source_pos() const { return dpos - rep0 - 1; }

  template <class Decoder, class Dictionary>
  bool stop(const Decoder& rd, const Dictionary& d) {
    mpos = member_pos + uint64_t(rd.position()) - 4;
    dpos = data_pos + d.data_position();
    // Used only to note positions, which must be up to date before another hook prints them; it
    // never ends the decoding.
    return false;
  }
  void literal(uint8_t byte, int state, uint8_t match_byte) {
    if (!show) return;
    // After a literal there is no match byte to show. Otherwise the byte at distance rep0 took
    // part in the decoding and is listed with its position.
    if (state_is_literal(state))
      std::printf("%6llu %6llu  literal %s\n", mpos, dpos, format_byte(byte));
    else
      std::printf("%6llu %6llu  literal %s, match byte %6llu %s\n", mpos, dpos, format_byte(byte),
                  source_pos(), format_byte(match_byte));
  }
  void short_rep(uint8_t byte, uint32_t distance) {
    rep0 = distance;
    if (show)
      std::printf("%6llu %6llu shortrep %s %6u (%6llu)\n", mpos, dpos, format_byte(byte), rep0 + 1,
                  source_pos());
  }
  void rep(int which, uint32_t distance, int length) {
    rep0 = distance;
    if (show)
      std::printf("%6llu %6llu  rep%c  %6u,%3d (%6llu)", mpos, dpos, '0' + which, rep0 + 1, length,
                  source_pos());
  }
  void match(uint32_t distance, int length) {
    rep0 = distance;
    if (show)
      std::printf("%6llu %6llu  match %6u,%3d (%6lld)", mpos, dpos, rep0 + 1, length,
                  (long long)source_pos());
  }
  void copied(int length) {
    if (show) print_copied_bytes(tester, length);
  }
};

}  // namespace

const char* format_byte(uint8_t byte) {
  // Buffers are used in turn because one printf may take two results, as the literal line does
  // with its match byte.
  static char buffers[8][16];
  static int next = 0;
  char* const text = buffers[next];
  next = (next + 1) % 8;
  if (shown_as_itself(byte))
    std::snprintf(text, sizeof buffers[0], "'%c' (0x%02X)", byte, byte);
  else
    std::snprintf(text, sizeof buffers[0], "    (0x%02X)", byte);
  return text;
}

void print_copied_bytes(const Member_tester& tester, int length) {
  std::fputs(" \"", stdout);
  // byte_back(0) is the newest byte, so for length 3 the offsets run 2, 1, 0.
  for (int back = length - 1; back >= 0; --back) {
    const uint8_t byte = tester.byte_back(uint32_t(back));
    std::fputc(shown_as_itself(byte) ? byte : '.', stdout);
  }
  std::fputs("\"\n", stdout);
}

int list_packets(Member_tester& tester, uint64_t data_pos, uint64_t member_pos, bool show) {
  Listing_hooks hooks(tester, data_pos, member_pos, show);
  tester.load_code();
  while (true) {
    int length = 0;
    switch (tester.decode_with(hooks, length)) {
      case Packet_stop::input_ended:
      case Packet_stop::limit:  // never: the hooks do not stop
        return decode_truncated;
      case Packet_stop::data_error:
        if (show) std::fputc('\n', stdout);
        return decode_data_error;
      case Packet_stop::marker:
        // Leaves only the switch; the marker is handled below it.
        break;
    }
    if (show) std::printf("%6llu %6llu  marker code '%d'\n", hooks.mpos, hooks.dpos, length);
    // The marker's length tells its kind: the end marker leads to the trailer, a sync flush
    // continues the loop, and another length is an error.
    if (length == end_marker_len) {
      if (show)
        std::printf("%6llu %6llu  member trailer\n", ull(member_pos + uint64_t(tester.input_pos())),
                    ull(data_pos + tester.data_position()));
      if (tester.check_trailer()) return decode_ok;
      if (show) std::fputs("trailer error\n", stdout);
      return decode_trailer_error;
    }
    if (length != sync_flush_marker_len) return decode_bad_marker;
    tester.load_code();
  }
}
