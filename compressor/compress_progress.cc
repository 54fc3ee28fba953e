/*
 * Keeps one progress line for the whole process: a call with a printer ties it to an encoder, and
 * bare calls redraw it from that encoder's current data position.
 */
#include "compress_progress.h"

#include "match_finder.h"
#include "progress.h"

namespace {

Progress_line<Matchfinder_base> line;

void draw() { line.draw(line.source->data_position()); }

}  // namespace

void update_encode_progress(uint64_t percent_unit, uint64_t member_offset,
                            const Matchfinder_base* source, const Name_printer* printer) {
  if (printer != nullptr) {
    if (line.start(percent_unit, member_offset, source, printer)) draw();
    return;
  }
  if (line.can_draw()) draw();
}

void forget_encode_source(const Matchfinder_base* source) { line.forget(source); }
