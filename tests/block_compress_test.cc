#include "block_compress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "decode_file.h"
#include "file_io.h"
#include "test_files.h"

namespace {

Compress_settings small_dictionary(uint64_t data_size) {
  Compress_settings settings;
  settings.dict_size = 65536;
  settings.data_size = data_size;
  return settings;
}

// Every block's members, as the main thread takes them.
std::vector<Coded_block> code_all(const std::string& data, const Compress_settings& settings,
                                  uint64_t member_limit, int threads) {
  Temp_file input(data);
  const int fd = input.open_for_reading();
  std::vector<Coded_block> blocks;
  {
    Block_compressor compressor(fd, settings, member_limit, threads);
    Coded_block block;
    while (compressor.next(block)) blocks.push_back(block);
  }
  close(fd);
  return blocks;
}

std::string joined(const std::vector<Coded_block>& blocks) {
  std::string file;
  for (const Coded_block& block : blocks)
    for (const Coded_member& member : block.members) file.append(member.bytes.begin(), member.bytes.end());
  return file;
}

TEST(ThreadedBlockCompressor, BlocksInOrderTheSameForAnyThreadCount) {
  const std::string data = word_text(150000) + random_bytes(60000) + word_text(50000, 3);
  const Compress_settings settings = small_dictionary(40000);
  const std::vector<Coded_block> one = code_all(data, settings, uint64_t{1} << 51, 1);
  ASSERT_EQ(one.size(), 7u);  // 260000 bytes in blocks of 40000
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].members.size(), 1u);
    EXPECT_FALSE(one[i].encoder_error);
    EXPECT_EQ(one[i].members[0].data_size, i + 1 < one.size() ? 40000u : 20000u);
  }
  const std::string file = joined(one);
  for (const int threads : {2, 5}) EXPECT_TRUE(joined(code_all(data, settings, uint64_t{1} << 51, threads)) == file);
  const Decoded decoded = decode_file(file);
  EXPECT_EQ(decoded.results, std::vector<int>(7, 0));
  EXPECT_TRUE(decoded.data == data);
}

TEST(ThreadedBlockCompressor, MemberLimitCutsWithinBlocks) {
  const std::string data = random_bytes(250000);
  const std::vector<Coded_block> blocks = code_all(data, small_dictionary(200000), 100000, 3);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_GE(blocks[0].members.size(), 2u);
  uint64_t first_block = 0;
  for (const Coded_member& member : blocks[0].members) {
    EXPECT_LE(member.bytes.size(), 100000u);
    first_block += member.data_size;
  }
  EXPECT_EQ(first_block, 200000u);
  EXPECT_TRUE(decode_file(joined(blocks)).data == data);
}

TEST(ThreadedBlockCompressor, EmptyInputIsOneEmptyMember) {
  const std::vector<Coded_block> blocks = code_all("", small_dictionary(40000), uint64_t{1} << 51, 2);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].members.size(), 1u);
  EXPECT_EQ(blocks[0].members[0].data_size, 0u);
  EXPECT_EQ(decode_file(joined(blocks)).results, std::vector<int>{0});
}

TEST(ThreadedBlockCompressor, ReadErrorReachesTheMainThread) {
  const int directory = open("/tmp", O_RDONLY);
  ASSERT_GE(directory, 0);
  {
    Block_compressor compressor(directory, small_dictionary(40000), uint64_t{1} << 51, 2);
    Coded_block block;
    EXPECT_THROW(compressor.next(block), Error);
  }
  close(directory);
}

// A run failing with blocks still being coded stops its workers without
// waiting for them to finish, and keeps errno for the failure's message.
TEST(ThreadedBlockCompressor, AbandonedRunJoinsItsWorkersAndKeepsErrno) {
  Compress_settings settings = small_dictionary(400000);
  settings.set_level(9);
  settings.dict_size = 65536;
  const std::string data = word_text(4000000);
  Temp_file input(data);
  const int fd = input.open_for_reading();
  {
    Block_compressor compressor(fd, settings, uint64_t{1} << 51, 4);
    Coded_block block;
    ASSERT_TRUE(compressor.next(block));  // the rest are being coded or wait
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

}  // namespace
