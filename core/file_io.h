// Descriptor I/O that completes whole requests, and the exception the coders'
// buffered readers and writers throw when the system refuses.
#pragma once

#include <cstdint>

// Thrown with a constant text ("Read error", "Write error"); whoever catches
// it reports the text with the system's text for errno.
struct Error {
  const char* message;
};

// Both loop until `size` bytes are moved, retrying interrupted calls. A short
// count means end of file (read only) or an error, with errno then non-zero.
int read_fully(int fd, uint8_t* buffer, int size);
int write_fully(int fd, const uint8_t* buffer, int size);
