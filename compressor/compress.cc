#include "compress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "block_compress.h"
#include "compress_progress.h"
#include "extensions.h"
#include "fast_encoder.h"
#include "file_io.h"
#include "lzma_model.h"
#include "member_format.h"
#include "messages.h"
#include "normal_encoder.h"
#include "progress.h"
#include "resident_pages.h"
#include "volumes.h"

namespace {

constexpr uint64_t min_block_size = uint64_t{2} << 20;

// A volume is closed after the member that brings it this close to its limit.
constexpr uint64_t volume_margin = 4096;

Run_options with_volumes_kept(Run_options options, const Compress_settings& settings) {
  // The volumes of a file are only useful together with each other, so the
  // input is kept.
  if (settings.volume_size_limit != 0) options.keep_input = true;
  return options;
}

void print_summary(uint64_t in_size, uint64_t out_size) {
  if (verbosity_level < 1) return;
  // A zero total would make one of the divisions below divide by zero.
  if (in_size == 0 || out_size == 0) {
    std::fputs(" no data compressed.\n", stderr);
    return;
  }
  const double in = double(in_size), out = double(out_size);
  // For 1000 bytes in and 250 out this prints 4.000:1, 25.00% ratio and 75.00% saved.
  std::fprintf(stderr, "%6.3f:1, %5.2f%% ratio, %5.2f%% saved, %llu in, %llu out.\n", in / out,
               100 * out / in, 100 - 100 * out / in, (unsigned long long)in_size,
               (unsigned long long)out_size);
}

class Compress_run final : public File_run {
 public:
  Compress_run(const Run_options& options, const Compress_settings& settings)
      : File_run(with_volumes_kept(options, settings),
                 "Not enough memory. Try a smaller dictionary size."),
        settings(settings) {}

 private:
  bool accepts_name(const std::string& name) override;
  void name_output(const Input& input) override;
  int code(const Input& input) override;
  int code_in_blocks(const Input& input);

  bool volumes() const { return settings.volume_size_limit != 0; }
  // The member ends within the member size limit and the room left in the
  // volume.
  uint64_t member_limit(uint64_t volume_bytes) const {
    if (!volumes()) return settings.member_size_limit;
    return std::min(settings.member_size_limit, settings.volume_size_limit - volume_bytes);
  }

  const Compress_settings settings;
};

bool Compress_run::accepts_name(const std::string& name) {
  const int k = lookup_extension(name);
  if (k < 0 || settings.recompress) return true;
  if (verbosity_level >= 0)
    std::fprintf(stderr, "%s: Input file '%s' already has '%s' suffix.\n", tool_name(),
                 name.c_str(), extension_table[k].suffix);
  raise_status(1);
  return false;
}

void Compress_run::name_output(const Input& input) {
  if (input.named())
    set_compressed_output_path(input.name, true, volumes());
  else
    set_compressed_output_path(options.output_name, false, volumes());
}

int Compress_run::code(const Input& input) {
  if (isatty(output_fd)) {
    report_error("I won't write compressed data to a terminal.", 0, true);
    raise_status(1);
    cleanup_and_exit(exit_status);
  }
  if (verbosity_level >= 1) printer.announce();
  if (settings.in_blocks(options.threads)) return code_in_blocks(input);
  const std::unique_ptr<LZ_encoder_base> encoder = make_encoder(settings, input.fd, int(output_fd));
  uint64_t in_size = 0, out_size = 0, volume_bytes = 0;
  while (true) {
    update_encode_progress(uint64_t(input.percent_unit()), in_size, encoder.get(), &printer);
    if (!encoder->compress_member(member_limit(volume_bytes))) {
      printer.announce("Encoder error.");
      return 1;
    }
    in_size += encoder->data_position();
    const uint64_t member_size = encoder->member_position();
    out_size += member_size;
    if (encoder->data_finished()) break;
    if (volumes()) {
      volume_bytes += member_size;
      if (volume_bytes >= settings.volume_size_limit - volume_margin) {
        // On standard output the members are cut at the same boundaries.
        if (output_incomplete) {
          if (!open_next_volume(input, options.force, printer)) return 1;
          // The new volume need not have the old one's descriptor.
          encoder->set_output_fd(output_fd);
        }
        volume_bytes = 0;
      }
    }
    encoder->start_next_member();
  }
  print_summary(in_size, out_size);
  return 0;
}

// The members come from the workers already cut, so a volume is closed
// before the first member that does not fit in it.
int Compress_run::code_in_blocks(const Input& input) {
  check_encoder_settings(settings);  // here, so that no worker reports it
  const uint64_t limit = member_limit(0);
  Block_compressor blocks(input.fd, settings, limit, worker_count(options.threads, 1));
  uint64_t in_size = 0, out_size = 0, volume_bytes = 0;
  const uint64_t percent_unit = uint64_t(input.percent_unit());
  Coded_block block;
  while (true) {
    if (progress_wanted()) draw_progress_figure(in_size, percent_unit, printer);
    if (!blocks.next(block)) break;
    if (block.encoder_error) {
      printer.announce("Encoder error.");
      return 1;
    }
    for (Coded_member& member : block.members) {
      const uint64_t member_size = member.bytes.size();
      if (volumes() && volume_bytes > 0 && member_size > settings.volume_size_limit - volume_bytes) {
        if (output_incomplete && !open_next_volume(input, options.force, printer)) return 1;
        volume_bytes = 0;
      }
      Byte_sink(int(output_fd)).write(member.bytes.data(), int(member_size));
      // Written: its pages go back now, not with the next block.
      release_pages(member.bytes.data(), member_size);
      volume_bytes += member_size;
      out_size += member_size;
      in_size += member.data_size;
    }
  }
  print_summary(in_size, out_size);
  return 0;
}

}  // namespace

// Two dictionaries keep every file of the benchmark set within 1% of its
// size on one thread at -6 (one dictionary: up to 3.2%) and still make ten
// blocks of 160 MB; below 2 MiB the fast encoder loses more than 1.5%.
uint64_t Compress_settings::block_size() const {
  if (data_size != 0) return data_size;
  return use_fast_encoder ? min_block_size : std::max(min_block_size, uint64_t{2} * dict_size);
}

void check_encoder_settings(const Compress_settings& settings) {
  if (settings.use_fast_encoder) return;
  if (!is_valid_dict_size(settings.dict_size) ||
      settings.match_length_limit < min_match_length_limit ||
      settings.match_length_limit > max_match_len)
    fail_internal("invalid argument to encoder.");
}

std::unique_ptr<LZ_encoder_base> make_encoder(const Compress_settings& settings, Byte_source source,
                                              Byte_sink sink) {
  check_encoder_settings(settings);
  if (settings.use_fast_encoder) return std::make_unique<FLZ_encoder>(source, sink);
  const uint32_t dict_size = decode_dict_size(encode_dict_size(settings.dict_size));
  return std::make_unique<LZ_encoder>(int(dict_size), settings.match_length_limit, source, sink);
}

int run_compress(const std::vector<std::string>& file_names, const Run_options& options,
                 const Compress_settings& settings) {
  return Compress_run(options, settings).run(file_names);
}
