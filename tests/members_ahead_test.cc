/*
 * Runs Members_ahead over a file of seven members, one of them damaged, and compares what reaches
 * output_fd with the same range cut from the original data. write_next is called once for each
 * wanted member, and its result decides whether that member's data is expected. The run is
 * repeated with two and four threads.
 */
#include "members_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "encoder_makers.h"
#include "file_io.h"
#include "test_files.h"

namespace {

std::string member_of(const std::string& data) {
  std::string member;
  EXPECT_TRUE(compress_memory(data, uint64_t{1} << 40, normal_encoder_maker(1 << 16, 36), member));
  return member;
}

// The seed changes the numbers in the lines, so members written in the wrong order would show.
std::string text(int size, int seed) {
  std::string data;
  for (int i = 0; data.size() < size_t(size); ++i) data += "line " + std::to_string(i * seed % 977) + "\n";
  return data.substr(0, size_t(size));
}

// Members decoded ahead come out in order, each the range's part of its
// data; a damaged member is left to the caller with nothing written for it,
// and the members after it still come.
TEST(ThreadedMembersAhead, WritesTheGoodMembersInOrderAndLeavesTheRest) {
  std::vector<std::string> datas, members;
  for (int i = 0; i < 7; ++i) {
    datas.push_back(text(20000 + 1000 * i, i + 3));
    members.push_back(member_of(datas.back()));
  }
  // Damages only the middle of the member, so the index still finds all seven.
  members[3][members[3].size() / 2] ^= 0x55;
  std::string file;
  for (const std::string& m : members) file += m;
  const Temp_file input(file), output;
  const int infd = input.open_for_reading();
  const Member_index index(infd, {.ignore_trailing = true, .ignore_gaps = true});
  ASSERT_EQ(index.entries().size(), members.size());
  // Both ends fall inside a member: the first gives its last 15000 of 20000 bytes, the last its
  // first 19000 of 26000.
  const int64_t begin = 5000, end = index.uncompressed_size() - 7000;
  for (const int threads : {2, 4}) {
    output_fd = output.open_for_writing();
    std::vector<size_t> wanted{0, 1, 2, 3, 4, 5, 6};
    Members_ahead ahead(infd, index.entries(), wanted, Byte_range{begin, end - begin}, threads);
    std::string expected;
    int64_t data_pos = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      const bool written = ahead.write_next();
      EXPECT_EQ(written, i != 3) << i;
      const int64_t from = std::max(begin, data_pos), to = std::min(end, data_pos + int64_t(datas[i].size()));
      // The damaged member adds nothing, so the next one's data follows directly in the output.
      if (written) expected += datas[i].substr(size_t(from - data_pos), size_t(to - from));
      data_pos += int64_t(datas[i].size());
    }
    close(output_fd);
    output_fd = -1;
    EXPECT_EQ(output.read(), expected) << threads;
  }
  close(infd);
}

}  // namespace
