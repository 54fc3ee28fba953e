// The compress operation: every named file (or standard input) becomes a
// qorv file, cut into members of at most the member size limit and, with a
// volume size, into volume files of at most that size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder_io.h"
#include "file_run.h"

class LZ_encoder_base;

struct Level_setting {
  uint32_t dict_size;
  int match_length_limit;
};

inline constexpr Level_setting level_settings[10] = {
    {1 << 16, 16},  {1 << 20, 5},   {3 << 19, 6},   {1 << 21, 8},   {3 << 20, 12},
    {1 << 22, 20},  {1 << 23, 36},  {1 << 24, 68},  {3 << 23, 132}, {1 << 25, 273},
};

inline constexpr int default_level = 6;
inline constexpr int min_match_length_limit = 5;
// A block's members, even of incompressible data, fit a single write.
inline constexpr int64_t max_data_size = int64_t{1} << 30;

// What only compression reads.
struct Compress_settings {
  uint32_t dict_size = level_settings[default_level].dict_size;
  int match_length_limit = level_settings[default_level].match_length_limit;
  bool use_fast_encoder = false;  // level 0; it has its own sizes
  uint64_t member_size_limit = uint64_t{1} << 51;
  uint64_t volume_size_limit = 0;  // 0: no volumes
  bool recompress = false;
  uint64_t data_size = 0;  // -B; 0 when not given

  // Whether the input is cut into blocks coded independently: with -B, or
  // with -n other than 1. Otherwise the whole input is one stream of members,
  // coded on one thread.
  bool in_blocks(int threads) const {
    return data_size != 0 || (threads != threads_not_given && threads != 1);
  }
  // The data size of a block: -B, or by default two dictionaries, at least
  // 2 MiB.
  uint64_t block_size() const;

  void set_level(int level) {
    dict_size = level_settings[level].dict_size;
    match_length_limit = level_settings[level].match_length_limit;
    use_fast_encoder = level == 0;
  }
};

// Ends the run as an internal error unless the settings make an encoder.
void check_encoder_settings(const Compress_settings& settings);
// The encoder the settings ask for, after check_encoder_settings. Throws
// std::bad_alloc, or Error "Read error".
std::unique_ptr<LZ_encoder_base> make_encoder(const Compress_settings& settings, Byte_source source,
                                              Byte_sink sink);

// Returns the exit status; a failing file ends the program instead, with
// its incomplete output deleted (finished volumes stay).
int run_compress(const std::vector<std::string>& file_names, const Run_options& options,
                 const Compress_settings& settings);
