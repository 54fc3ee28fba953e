#include "block_compress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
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

// Every block's members, as the main thread takes them from `fd`.
std::vector<Coded_block> code_fd(int fd, const Compress_settings& settings, uint64_t member_limit,
                                 int threads) {
  std::vector<Coded_block> blocks;
  Block_compressor compressor(fd, settings, member_limit, threads);
  Coded_block block;
  while (compressor.next(block)) blocks.push_back(block);
  return blocks;
}

// The same from a regular file, which the workers read.
std::vector<Coded_block> code_all(const std::string& data, const Compress_settings& settings,
                                  uint64_t member_limit, int threads) {
  Temp_file input(data);
  const int fd = input.open_for_reading();
  std::vector<Coded_block> blocks = code_fd(fd, settings, member_limit, threads);
  close(fd);
  return blocks;
}

// The same from a pipe, which the main thread reads.
std::vector<Coded_block> code_from_pipe(const std::string& data, const Compress_settings& settings,
                                        uint64_t member_limit, int threads) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  std::thread writer([&] {
    write_fully(ends[1], reinterpret_cast<const uint8_t*>(data.data()), int(data.size()));
    close(ends[1]);
  });
  std::vector<Coded_block> blocks = code_fd(ends[0], settings, member_limit, threads);
  writer.join();
  close(ends[0]);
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

// A block the workers read from the file as they code it gives the bytes
// of the same block read whole by the main thread, in steps and members.
TEST(ThreadedBlockCompressor, FileBlocksCodeAsBlocksFromAPipe) {
  const std::string data = word_text(900000) + random_bytes(500000) + word_text(700000, 3);
  Compress_settings fitting;
  fitting.dict_size = 1 << 20;
  fitting.match_length_limit = 16;
  fitting.data_size = 900000;
  Compress_settings sliding = small_dictionary(700000);
  sliding.match_length_limit = 16;
  const struct {
    const char* name;
    Compress_settings settings;
    uint64_t member_limit;
  } cases[] = {{"fits the window", fitting, uint64_t{1} << 51},
               {"members", fitting, 120000},
               {"slides", sliding, uint64_t{1} << 51}};
  for (const auto& c : cases) {
    const std::string file = joined(code_all(data, c.settings, c.member_limit, 3));
    EXPECT_TRUE(file == joined(code_from_pipe(data, c.settings, c.member_limit, 2))) << c.name;
    EXPECT_TRUE(decode_file(file).data == data) << c.name;
  }
}

// A file cut short after its blocks were planned fails the run, whether
// the block fits the window or slides through it.
TEST(ThreadedBlockCompressor, FileShrinkingWhileCodedIsAnError) {
  const std::string data = word_text(400000);
  for (const uint32_t dict_size : {65536u, 1u << 20}) {
    Temp_file input(data);
    const int fd = input.open_for_reading();
    Compress_settings settings = small_dictionary(300000);
    settings.dict_size = dict_size;
    {
      // Gone, with its workers, before the descriptor they read is closed.
      Block_compressor compressor(fd, settings, uint64_t{1} << 51, 2);
      const int writer = input.open_for_writing();  // truncates the file
      close(writer);
      Coded_block block;
      try {
        compressor.next(block);
        ADD_FAILURE() << dict_size << ": no error";
      } catch (const Error& error) {
        EXPECT_STREQ(error.message, input_shrank_message) << dict_size;
        EXPECT_EQ(errno, 0) << dict_size;
      }
    }
    close(fd);
  }
}

// What is added to a file while it is coded is compressed too, as a read
// to its end finds it.
TEST(ThreadedBlockCompressor, FileGrowingWhileCodedIsCompressedWhole) {
  const std::string data = word_text(100000), added = random_bytes(70000);
  Temp_file input(data);
  const int fd = input.open_for_reading();
  std::string file;
  {
    Block_compressor compressor(fd, small_dictionary(40000), uint64_t{1} << 51, 2);
    input.write(data + added);
    Coded_block block;
    while (compressor.next(block)) file += joined({block});
  }
  close(fd);
  EXPECT_TRUE(decode_file(file).data == data + added);
}

// A worker's failed read reaches the main thread with its errno.
TEST(ThreadedBlockCompressor, WorkerReadErrorReachesTheMainThread) {
  Temp_file input(word_text(100000));
  const int fd = open(input.path().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    Block_compressor compressor(fd, small_dictionary(40000), uint64_t{1} << 51, 2);
    Coded_block block;
    try {
      compressor.next(block);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_STREQ(error.message, "Read error");
      EXPECT_EQ(errno, EBADF);
    }
  }
  close(fd);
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
