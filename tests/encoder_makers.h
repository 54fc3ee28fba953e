// The two encoders as interchangeable makers, and the compress procedure's
// member loop over data held in memory, for tests and fuzz targets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "encoder_base.h"
#include "fast_encoder.h"
#include "memory_file.h"
#include "normal_encoder.h"

// Builds an encoder reading `in` and writing `out` (descriptors or memory).
using Encoder_maker = std::function<std::unique_ptr<LZ_encoder_base>(Byte_source in, Byte_sink out)>;

inline Encoder_maker fast_encoder_maker() {
  return [](Byte_source in, Byte_sink out) { return std::make_unique<FLZ_encoder>(in, out); };
}

inline Encoder_maker normal_encoder_maker(int dict_size, int match_length_limit) {
  return [=](Byte_source in, Byte_sink out) {
    return std::make_unique<LZ_encoder>(dict_size, match_length_limit, in, out);
  };
}

// Compresses from input to output the way the compress procedure does:
// members of at most member_size_limit until the input is used up. False
// when the encoder refuses to code a member.
inline bool compress_members(Byte_source input, Byte_sink output, uint64_t member_size_limit,
                             const Encoder_maker& make_encoder) {
  const std::unique_ptr<LZ_encoder_base> encoder = make_encoder(input, output);
  if (!encoder->compress_member(member_size_limit)) return false;
  while (!encoder->data_finished()) {
    encoder->start_next_member();
    if (!encoder->compress_member(member_size_limit)) return false;
  }
  return true;
}

inline bool compress_memory(std::string_view data, uint64_t member_size_limit,
                            const Encoder_maker& make_encoder, std::string& compressed) {
  const Memory_file input(data), output;
  if (!compress_members(input.fd(), output.fd(), member_size_limit, make_encoder)) return false;
  compressed = output.contents();
  return true;
}
