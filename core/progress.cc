/*
 * Redraws one shared progress line as a decoder reads. A call with a printer records the member
 * and draws if possible. Bare calls from refill() count down to later redraws.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

#include "messages.h"
#include "range_decoder.h"

namespace {

constexpr int refills_per_redraw = 7;

Progress_line<File_range_decoder> line;
int countdown = 0;

void draw() {
  countdown = refills_per_redraw;
  line.draw(uint64_t(line.source->consumed()));
}

}  // namespace

void update_decode_progress(int64_t percent_unit, int64_t member_offset,
                            const File_range_decoder* source, const Name_printer* printer) {
  if (printer != nullptr) {
    countdown = 0;
    if (line.start(uint64_t(percent_unit), uint64_t(member_offset), source, printer)) draw();
    return;
  }
  // can_draw() is tested first, so refills with nothing to show leave the count alone; from 7, six
  // calls return and the seventh draws.
  if (!line.can_draw() || --countdown > 0) return;
  draw();
}

void forget_decode_source(const File_range_decoder* source) { line.forget(source); }

bool progress_wanted() { return verbosity_level >= 2 && isatty(STDERR_FILENO); }

void draw_progress_figure(uint64_t position, uint64_t percent_unit, const Name_printer& printer) {
  const double megabytes = double(position) / 1000000.0;
  // A unit of 5000 at position 250000 shows 50%.
  if (percent_unit == 0)
    std::fprintf(stderr, "  %.1f MB\r", megabytes);
  else
    std::fprintf(stderr, "%4llu%%  %.1f MB\r", (unsigned long long)(position / percent_unit), megabytes);
  printer.rearm();
  printer.announce(nullptr, stderr);
}
