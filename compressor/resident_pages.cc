/*
 * Gives the system back the whole pages within a block.
 */
#include "resident_pages.h"

#include <cerrno>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void release_pages(void* data, size_t size) {
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // Both ends round inwards: with 4096-byte pages, 5000 to 13000 becomes 8192 to 12288.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  const int saved_errno = errno;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  errno = saved_errno;
}
