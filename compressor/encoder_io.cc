/*
 * Moves whole buffers between an encoder and a descriptor, a file range or memory.
 */
#include "encoder_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_io.h"

int Byte_source::read(uint8_t* buffer, int size) {
  if (kind == Kind::descriptor) return read_fully(fd, buffer, size);
  const size_t wanted = std::min(left, size_t(size));
  size_t n = 0;
  if (kind == Kind::memory) {
    // An empty block's pointer may be null, which memcpy must not get.
    if (wanted > 0) std::memcpy(buffer, data, wanted);
    data += wanted;
    n = wanted;
  } else {
    n = size_t(pread_fully(fd, buffer, int(wanted), int64_t(offset)));
    // Short: the file ended before the block, or an error.
    if (n < wanted) return int(n);
    offset += n;
  }
  left -= n;
  // With 10 bytes left and 64 asked for, 10 are returned; a stale errno would make that look like
  // an error.
  errno = 0;
  return int(n);
}

void Byte_sink::write(const uint8_t* data, int size) {
  if (bytes != nullptr) {
    // Relaxed order is enough, since the flag publishes no other data.
    if (abandoned->load(std::memory_order_relaxed)) throw Coding_abandoned{};
    bytes->insert(bytes->end(), data, data + size);
  } else if (fd >= 0 && write_fully(fd, data, size) != size) {
    throw Error{"Write error"};
  }
}
