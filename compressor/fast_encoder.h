// FLZ_encoder, the encoder of level 0: one greedy pass per member over a
// 64 KiB dictionary. At every position a short hash-chain search is weighed
// against the four repeated distances by a fixed preference rule; bit costs
// only decide between a one-byte repeat and a literal.
//
//   FLZ_encoder encoder(input_fd, output_fd);  // reads, queues the header
//   encoder.compress_member(limit);
//   while (!encoder.data_finished()) {
//     encoder.start_next_member();
//     encoder.compress_member(limit);
//   }
#pragma once

#include <cstdint>

#include "encoder_base.h"

class FLZ_encoder : public LZ_encoder_base {
 public:
  static constexpr int dictionary_size = 65536;

  // Throws std::bad_alloc, or Error "Read error".
  FLZ_encoder(Byte_source source, Byte_sink sink);

  bool compress_member(uint64_t member_size_limit) override;

 private:
  int quick_match(int& dis);
  void enter_and_skip(int n);
  void enter_position();
  bool short_rep_is_cheaper(int state, int pos_state, uint8_t prev, uint8_t cur) const;
  void next_hash_key() { hash_key = ((hash_key << 4) ^ buffer[pos + 3]) & hash4_mask; }

  // Rolling 4-byte hash of the bytes from the current position.
  uint32_t hash_key;
};
