/*
 * Frames the members around the packets a derived encoder codes: each start queues a header, and
 * closing codes the marker, then appends the trailer. CRC, models and coder restart together, so
 * no member depends on an earlier one's coding state.
 */
#include "encoder_base.h"

#include "compress_progress.h"

LZ_encoder_base::LZ_encoder_base(int keep_before, int dict_size, int keep_after,
                                 int window_factor, int small_head_count, int link_factor,
                                 Byte_source source, Byte_sink sink)
    : Matchfinder_base(keep_before, dict_size, keep_after, window_factor, small_head_count,
                       link_factor, source),
      coder(sink) {
  coder.start_member(uint32_t(this->dict_size));
}

LZ_encoder_base::~LZ_encoder_base() {
  // An encoder writing to memory belongs to a worker and was not given to the progress display, so
  // it has nothing to withdraw.
  if (!coder.writes_to_memory()) forget_encode_source(this);
}

void LZ_encoder_base::start_next_member() {
  discard_history();
  crc = crc_initial;
  models = Lzma_models{};
  coder.start_member(uint32_t(dict_size));
}

void LZ_encoder_base::close_member(int state) {
  const int pos_state = int(data_position() & pos_state_mask);
  // The end-of-stream marker leaves the state as it is.
  coder.put_bit(models.match_probs[state][pos_state], 1);
  coder.put_bit(models.rep_probs[state], 0);
  coder.put_length(models.match_length_probs, end_marker_len, pos_state);
  put_distance(marker_distance, end_marker_len);
  coder.drain();
  Member_trailer trailer;
  trailer.set_crc(crc ^ crc_initial);
  trailer.set_data_size(data_position());
  // The trailer is not queued yet, so its own size is added to the position.
  trailer.set_member_size(coder.member_position() + trailer_size);
  for (const uint8_t b : trailer.bytes) coder.put_byte(b);
  coder.flush();
}
