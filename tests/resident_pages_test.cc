#include "resident_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <unistd.h>

// Only whole pages inside the range are dropped: the bytes of the pages it
// only partly covers, and everything outside it, are kept.
TEST(ReleasePages, DropsOnlyWholePagesInside) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<uint8_t> memory(8 * page, 0xA5);
  const size_t start = page / 2, length = 5 * page;
  release_pages(memory.data() + start, length);
  size_t zeros = 0;
  for (size_t i = 0; i < memory.size(); ++i) {
    if (memory[i] == 0) {
      ++zeros;
      EXPECT_GE(i, start) << i;
      EXPECT_LT(i, start + length) << i;
    } else {
      EXPECT_EQ(memory[i], 0xA5) << i;
    }
  }
  // At least the four pages wholly inside, whatever the vector's alignment.
  EXPECT_GE(zeros, 4 * page);
}

TEST(ReleasePages, LessThanAPageDropsNothing) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<uint8_t> memory(3 * page, 0x5A);
  for (size_t start : {size_t{0}, size_t{1}, page / 2, page}) {
    release_pages(memory.data() + start, page - 1);
  }
  for (uint8_t byte : memory) ASSERT_EQ(byte, 0x5A);
}
