/*
 * Passes buffered bytes to the sink, moving their count into base_pos so member_position() stays
 * unchanged.
 */
#include "range_encoder.h"

#include "compress_progress.h"
#include "file_io.h"

void File_range_encoder::flush() {
  if (pos <= 0) return;
  if (sink_fd >= 0 && write_fully(sink_fd, buffer.get(), pos) != pos) throw Error{"Write error"};
  base_pos += uint64_t(pos);
  pos = 0;
  update_encode_progress();
}
