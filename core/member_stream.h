// The course of one member's LZMA stream, shared by the file decoder and
// the workers that decode members held in memory: the range coder starts
// after the header, sync flushes restart it, and the end marker ends it.
#pragma once

#include "member_decoder.h"
#include "packet_decoder.h"

// Returns decode_ok at the end marker, with the source standing before the
// trailer; decode_bad_marker leaves the marker's length in marker_length.
template <class Source, class Dictionary, class Hooks>
Decode_result decode_stream(Source& source, Dictionary& dict, Hooks& hooks, int& marker_length) {
  Lzma_decoder_state s;
  load_code(source);
  while (true) {
    switch (decode_packets(s, source, dict, hooks, marker_length)) {
      case Packet_stop::input_ended:
      case Packet_stop::limit:
        return decode_truncated;
      case Packet_stop::data_error:
        return decode_data_error;
      case Packet_stop::marker:
        break;
    }
    if (marker_length == end_marker_len) return decode_ok;
    if (marker_length != sync_flush_marker_len) return decode_bad_marker;
    load_code(source);
  }
}
