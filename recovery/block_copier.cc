/*
 * Keeps one range pending and copies it only when a range that does not follow on arrives or flush
 * is called, so callers end with flush.
 */
#include "block_copier.h"

bool Block_copier::add(const Byte_range& range) {
  if (range.size == 0) return true;
  if (pending_.size > 0 && range.pos == pending_.end()) {
    pending_.size += range.size;
    return true;
  }
  if (!flush()) return false;
  pending_ = range;
  return true;
}

bool Block_copier::flush() {
  if (pending_.size == 0) return true;
  const Byte_range range = pending_;
  pending_ = {};
  return seek_to(infd_, range.pos) && copy_descriptor(infd_, outfd_, range.size, texts_);
}
