#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "program.h"

int read_fully(int fd, uint8_t* buffer, int size) {
  int total = 0;
  errno = 0;
  while (total < size) {
    const int request = std::min(size - total, program().max_io_request);
    const ssize_t n = read(fd, buffer + total, request);
    if (n > 0) {
      total += int(n);
      errno = 0;
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      errno = 0;
    } else {
      break;
    }
  }
  return total;
}

int write_fully(int fd, const uint8_t* buffer, int size) {
  int total = 0;
  errno = 0;
  while (total < size) {
    const int request = std::min(size - total, program().max_io_request);
    const ssize_t n = write(fd, buffer + total, request);
    if (n > 0) {
      total += int(n);
      errno = 0;
    } else if (n < 0 && errno == EINTR) {
      errno = 0;
    } else {
      // A write that moves nothing would never progress: give up rather
      // than loop for ever.
      if (n == 0) errno = EIO;
      break;
    }
  }
  return total;
}
