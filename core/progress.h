// The decompression progress figure: shown at verbosity 2 and above when
// standard error is a terminal, redrawn at each member start and then after
// every seventh refill of the input buffer.
#pragma once

#include <cstdint>

class File_range_decoder;
class Name_printer;

// With a printer: (re)starts the display for a member. Without arguments: an
// update after a refill.
void update_decode_progress(int64_t percent_unit = 0, int64_t member_offset = 0,
                            const File_range_decoder* source = nullptr,
                            const Name_printer* printer = nullptr);

// Called when a decoder dies, so that no later update reads it.
void forget_decode_source(const File_range_decoder* source);

// Whether progress figures are wanted at all: verbosity 2 and above with
// standard error on a terminal.
bool progress_wanted();

// Draws the figure for an input position (with a percentage unless
// percent_unit is 0) and puts the file's name in front of it again, leaving
// the cursor after the name so that the next figure overwrites this one.
void draw_progress_figure(uint64_t position, uint64_t percent_unit, const Name_printer& printer);

// The state of one progress display for the whole run: the first start that
// finds the display unwanted turns it off for good.
template <class Source>
struct Progress_line {
  // Returns whether there is something to draw now.
  bool start(uint64_t unit, uint64_t offset, const Source* new_source, const Name_printer* new_printer) {
    if (!enabled) return false;
    if (!progress_wanted()) {
      enabled = false;
      return false;
    }
    percent_unit = unit;
    member_offset = offset;
    source = new_source;
    printer = new_printer;
    return source != nullptr;
  }
  bool can_draw() const { return enabled && source != nullptr && printer != nullptr; }
  void forget(const Source* old_source) {
    if (source == old_source) source = nullptr;
  }
  void draw(uint64_t member_position) const {
    draw_progress_figure(member_offset + member_position, percent_unit, *printer);
  }

  bool enabled = true;
  const Name_printer* printer = nullptr;
  const Source* source = nullptr;
  uint64_t member_offset = 0;
  uint64_t percent_unit = 0;
};
