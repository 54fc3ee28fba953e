#include "encoder_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "encoder_makers.h"
#include "test_files.h"

namespace {

TEST(ByteSource, MemoryIsReadInPiecesThenEnds) {
  const std::string data = "abcdefghij";
  Byte_source source(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  uint8_t buffer[8];
  EXPECT_EQ(source.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
  errno = EINVAL;
  EXPECT_EQ(source.read(buffer, 8), 6);  // short: the end, not an error
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(std::string(buffer, buffer + 6), "efghij");
  EXPECT_EQ(source.read(buffer, 8), 0);
}

TEST(ByteSource, EmptyMemoryEndsAtOnce) {
  Byte_source source(nullptr, 0);
  uint8_t byte;
  EXPECT_EQ(source.read(&byte, 1), 0);
  EXPECT_EQ(errno, 0);
}

// Read at its offsets, the descriptor's own offset untouched; short at the
// end of the range, and at the end of a file that ends first.
TEST(ByteSource, FileRangeIsReadAtItsOffsets) {
  Temp_file file("0123456789abcdef");
  const int fd = file.open_for_reading();
  const struct {
    uint64_t offset;
    size_t size;
    const char* first_four;
    int then;
  } cases[] = {{2, 9, "2345", 5}, {10, 6, "abcd", 2}, {12, 10, "cdef", 0}, {16, 3, "", 0}};
  for (const auto& c : cases) {
    Byte_source source(fd, c.offset, c.size);
    uint8_t buffer[8];
    const int first = source.read(buffer, 4);
    EXPECT_EQ(std::string(buffer, buffer + first), c.first_four) << c.offset;
    errno = EINVAL;
    EXPECT_EQ(source.read(buffer, 8), c.then) << c.offset;
    EXPECT_EQ(errno, 0) << c.offset;
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
}

TEST(ByteSource, FileRangeReadErrorSetsErrno) {
  Temp_file file("0123456789");
  const int fd = file.open_for_writing();
  Byte_source source(fd, 0, 10);
  uint8_t buffer[10];
  EXPECT_EQ(source.read(buffer, 10), 0);
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

// A block of a file that fits the window, read as coding reaches it, codes
// exactly as the block in memory does, with several members too; so does
// one that is longer than the window and slides through it.
TEST(ByteSource, FileBlockCodesAsTheBlockInMemory) {
  const std::string block = word_text(700000) + random_bytes(300000) + word_text(600000, 3);
  const std::string file_data = random_bytes(3000) + block + word_text(5000, 9);
  Temp_file file(file_data);
  const int fd = file.open_for_reading();
  const struct {
    const char* name;
    Encoder_maker make;
    size_t size;
    uint64_t member_limit;
  } cases[] = {
      {"fast, fits", fast_encoder_maker(), 1000000, uint64_t{1} << 51},
      {"fast, members", fast_encoder_maker(), 1000000, 150000},
      {"fast, slides", fast_encoder_maker(), block.size(), uint64_t{1} << 51},
      {"normal, fits", normal_encoder_maker(1 << 20, 16), block.size(), uint64_t{1} << 51},
      {"normal, members", normal_encoder_maker(1 << 20, 16), block.size(), 200000},
      {"normal, slides", normal_encoder_maker(65536, 16), block.size(), 300000},
  };
  for (const auto& c : cases) {
    const std::atomic<bool> abandoned = false;
    std::vector<uint8_t> from_memory, from_file;
    ASSERT_TRUE(compress_members(Byte_source(reinterpret_cast<const uint8_t*>(block.data()), c.size),
                                 Byte_sink(from_memory, abandoned), c.member_limit, c.make));
    ASSERT_TRUE(compress_members(Byte_source(fd, 3000, c.size), Byte_sink(from_file, abandoned),
                                 c.member_limit, c.make));
    EXPECT_TRUE(from_file == from_memory) << c.name;
  }
  close(fd);
}

TEST(ByteSink, MemoryAppendsUntilAbandoned) {
  std::vector<uint8_t> bytes;
  std::atomic<bool> abandoned = false;
  Byte_sink sink(bytes, abandoned);
  const uint8_t data[] = {1, 2, 3};
  sink.write(data, 3);
  sink.write(data, 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 1, 2}));
  abandoned = true;
  EXPECT_THROW(sink.write(data, 3), Coding_abandoned);
  EXPECT_EQ(bytes.size(), 5u);
}

// Memory in and out gives the bytes that descriptors give, member limit and all.
TEST(ByteSink, EncodersWriteTheSameToMemoryAsToAFile) {
  const std::string data = word_text(300000) + random_bytes(150000);
  const std::pair<const char*, Encoder_maker> encoders[] = {
      {"fast", fast_encoder_maker()}, {"normal", normal_encoder_maker(65536, 36)}};
  for (const auto& [name, make] : encoders) {
    std::string from_files;
    ASSERT_TRUE(compress_memory(data, 100000, make, from_files));
    std::vector<uint8_t> bytes;
    const std::atomic<bool> abandoned = false;
    ASSERT_TRUE(compress_members(Byte_source(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                                 Byte_sink(bytes, abandoned), 100000, make));
    const std::string from_memory(bytes.begin(), bytes.end());
    EXPECT_GT(from_files.size(), 100000u) << name;  // several members
    EXPECT_TRUE(from_memory == from_files) << name;
  }
}

// A block that fits its window drops the history more than a dictionary
// behind as it goes; a repeat from just within the dictionary at the end
// must still be found there, as it is when the input comes from a file.
TEST(ByteSource, HistoryDroppedFromAWindowInMemoryIsNeverRead) {
  constexpr int dict_size = 1 << 20;
  std::string data = word_text(2 * dict_size + 1000);
  const size_t repeat = 900, at = data.size() - repeat;
  const std::string early = data.substr(at - (dict_size - 100), repeat);
  data.replace(at, repeat, early);
  const Encoder_maker make = normal_encoder_maker(dict_size, 273);
  std::string from_file;
  ASSERT_TRUE(compress_memory(data, uint64_t{1} << 51, make, from_file));
  std::vector<uint8_t> bytes;
  const std::atomic<bool> abandoned = false;
  ASSERT_TRUE(compress_members(Byte_source(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                               Byte_sink(bytes, abandoned), uint64_t{1} << 51, make));
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == from_file);
}

}  // namespace
