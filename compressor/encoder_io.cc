#include "encoder_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_io.h"

int Byte_source::read(uint8_t* buffer, int size) {
  if (!in_memory) return read_fully(fd, buffer, size);
  const size_t n = std::min(left, size_t(size));
  if (n > 0) std::memcpy(buffer, data, n);
  data += n;
  left -= n;
  errno = 0;
  return int(n);
}

void Byte_sink::write(const uint8_t* data, int size) {
  if (bytes != nullptr) {
    if (abandoned->load(std::memory_order_relaxed)) throw Coding_abandoned{};
    bytes->insert(bytes->end(), data, data + size);
  } else if (fd >= 0 && write_fully(fd, data, size) != size) {
    throw Error{"Write error"};
  }
}
