#include "compress_progress.h"

#include <cstdio>
#include <unistd.h>

#include "match_finder.h"
#include "messages.h"

namespace {

struct Encode_progress {
  bool enabled = true;
  const Name_printer* printer = nullptr;
  const Matchfinder_base* source = nullptr;
  uint64_t member_offset = 0;
  uint64_t percent_unit = 0;
};

Encode_progress progress;

void draw() {
  const uint64_t position = progress.member_offset + progress.source->data_position();
  const double megabytes = double(position) / 1000000.0;
  if (progress.percent_unit != 0)
    std::fprintf(stderr, "%4llu%%  %.1f MB\r", (unsigned long long)(position / progress.percent_unit),
                 megabytes);
  else
    std::fprintf(stderr, "  %.1f MB\r", megabytes);
  progress.printer->rearm();
  progress.printer->announce(nullptr, stderr);
}

}  // namespace

void update_encode_progress(uint64_t percent_unit, uint64_t member_offset,
                            const Matchfinder_base* source, const Name_printer* printer) {
  if (!progress.enabled) return;
  if (printer != nullptr) {
    if (verbosity_level < 2 || !isatty(STDERR_FILENO)) {
      progress.enabled = false;
      return;
    }
    progress.percent_unit = percent_unit;
    progress.member_offset = member_offset;
    progress.source = source;
    progress.printer = printer;
    if (source != nullptr) draw();
    return;
  }
  if (progress.source != nullptr && progress.printer != nullptr) draw();
}

void forget_encode_source(const Matchfinder_base* source) {
  if (progress.source == source) progress.source = nullptr;
}
