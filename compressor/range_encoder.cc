/*
 * Empties the coder's buffer into its sink, leaving member_position() unchanged.
 */
#include "range_encoder.h"

#include "compress_progress.h"

void File_range_encoder::flush() {
  if (pos <= 0) return;
  sink.write(buffer.get(), pos);
  base_pos += uint64_t(pos);
  pos = 0;
  if (!writes_to_memory()) update_encode_progress();
}
