#include "progress.h"

#include <cstdio>
#include <unistd.h>

#include "messages.h"
#include "range_decoder.h"

namespace {

constexpr int refills_per_redraw = 7;

struct Decode_progress {
  bool enabled = true;
  int countdown = 0;
  const Name_printer* printer = nullptr;
  const File_range_decoder* source = nullptr;
  int64_t member_offset = 0;
  int64_t percent_unit = 0;
};

Decode_progress progress;

void draw() {
  const uint64_t pos = uint64_t(progress.member_offset + progress.source->consumed());
  progress.countdown = refills_per_redraw;
  const double megabytes = double(pos) / 1000000.0;
  if (progress.percent_unit == 0)
    std::fprintf(stderr, "  %.1f MB\r", megabytes);
  else
    std::fprintf(stderr, "%4llu%%  %.1f MB\r",
                 (unsigned long long)(pos / uint64_t(progress.percent_unit)), megabytes);
  progress.printer->rearm();
  progress.printer->announce(nullptr, stderr);
}

}  // namespace

void update_decode_progress(int64_t percent_unit, int64_t member_offset,
                            const File_range_decoder* source, const Name_printer* printer) {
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
    progress.countdown = 0;
    if (source != nullptr) draw();
    return;
  }
  if (progress.source == nullptr || progress.printer == nullptr) return;
  if (--progress.countdown > 0) return;
  draw();
}

void forget_decode_source(const File_range_decoder* source) {
  if (progress.source == source) progress.source = nullptr;
}
