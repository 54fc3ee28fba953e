// Compresses arbitrary data and decompresses it again. First byte: the
// level, and whether the data is the payload repeated (a count byte
// follows); two bytes: the member size limit (0: none); one byte each: a
// match length limit and a dictionary size replacing the level's (0: the
// level's). The rest is the payload.
//
// The file must decompress to the data, with nothing behind its members;
// compressing again must give the same bytes; both programs' member indexes
// must find every member, and every member but the last must have reached
// the limit.
#include <cstdint>
#include <string>

#include "compress.h"
#include "encoder_makers.h"
#include "fuzz_input.h"
#include "lzma_model.h"
#include "member_format.h"
#include "member_index.h"
#include "memory_file.h"
#include "messages.h"
#include "program.h"

namespace {

constexpr uint64_t no_member_limit = uint64_t{1} << 51;
// Smaller limits make members of a handful of bytes, each of which clears
// the encoder's hash table.
constexpr uint64_t smallest_member_limit = 400;
// Repeated payloads stop growing here, to keep runs fast.
constexpr size_t largest_payload = 16 << 10;

// As the compressor chooses: the level's settings unless a dictionary size
// or match length limit replaces them (0: none), and for level 0 the fast
// encoder unless one does.
Encoder_maker encoder_for(int level, uint32_t dict_size, int match_length_limit) {
  if (level == 0 && dict_size == 0 && match_length_limit == 0) return fast_encoder_maker();
  const Level_setting& setting = level_settings[level];
  return normal_encoder_maker(int(dict_size != 0 ? dict_size : setting.dict_size),
                              match_length_limit != 0 ? match_length_limit
                                                      : setting.match_length_limit);
}

void check_index(const Memory_file& compressed, size_t data_size, uint64_t member_limit) {
  for (const Program_settings* settings : {&compressor_program, &recovery_program}) {
    select_program(*settings);
    const Member_index index(compressed.fd(), {.ignore_trailing = false});
    FUZZ_CHECK(index.status() == 0);
    FUZZ_CHECK(index.uncompressed_size() == int64_t(data_size));
    const auto& entries = index.entries();
    for (size_t i = 0; i + 1 < entries.size(); ++i)
      FUZZ_CHECK(uint64_t(entries[i].member.size) + 16 >= member_limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint8_t settings = input.take_byte();
  const int copies = settings & 0x80 ? 1 + 4 * input.take_byte() : 1;
  const uint64_t limit_setting = input.take_number(2);
  const uint64_t member_limit =
      limit_setting == 0 ? no_member_limit : smallest_member_limit + limit_setting;
  const uint8_t match_setting = input.take_byte();
  const int match_length_limit =
      match_setting == 0 ? 0
                         : min_match_length_limit +
                               (match_setting - 1) % (max_match_len - min_match_length_limit + 1);
  // Dictionaries about as small as the payloads, so that distances reach them.
  const uint8_t dict_setting = input.take_byte();
  const uint32_t dict_size =
      dict_setting == 0 ? 0 : decode_dict_size(encode_dict_size(min_dict_size + (dict_setting - 1) * 64));
  std::string payload;
  for (int i = 0; i < copies && payload.size() < largest_payload; ++i) payload += input.rest();
  const Encoder_maker make_encoder =
      encoder_for((settings & 0x7F) % 10, dict_size, match_length_limit);
  select_program(compressor_program);
  verbosity_level = 0;

  std::string first, second;
  FUZZ_CHECK(compress_memory(payload, member_limit, make_encoder, first));
  FUZZ_CHECK(compress_memory(payload, member_limit, make_encoder, second));
  FUZZ_CHECK(first == second);

  const Memory_file compressed(first), decompressed;
  FUZZ_CHECK(decompress_memory(compressed, &decompressed, 0) == 0);
  FUZZ_CHECK(decompressed.contents() == payload);
  check_index(compressed, payload.size(), member_limit);
  return 0;
}
