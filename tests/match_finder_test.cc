/*
 * Drives the match finder without an encoder: a window is built over a temporary file, moved along
 * with advance_pos, and its fields are compared with values worked out by hand. The cases cover
 * the sizes chosen for short and long inputs, the slide that makes room for more data, the restart
 * for a new member, and the reading of a file block on demand. The slide and restart cases plant
 * their own entries in heads and links to see them rebased or cleared, so those entries need not
 * be real match positions.
 */
#include "match_finder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "file_io.h"
#include "test_files.h"

namespace {

// The two encoders' window shapes.
struct Window_shape {
  int keep_before, dict_size, keep_after, window_factor, small_head_count, link_factor;
};
constexpr Window_shape fast_shape{0, 65536, 273, 16, 0, 1};
constexpr Window_shape normal_shape(int dict_size) { return {8192, dict_size, 547, 2, 66560, 2}; }

class Window {
 public:
  Window(const std::string& data, const Window_shape& s) : file(data), fd(file.open_for_reading()) {
    finder = std::make_unique<Matchfinder_base>(s.keep_before, s.dict_size, s.keep_after, s.window_factor,
                                                s.small_head_count, s.link_factor, fd);
  }
  ~Window() { close(fd); }
  Matchfinder_base& operator*() { return *finder; }
  Matchfinder_base* operator->() { return finder.get(); }

 private:
  // Members are initialised in this order, so file must stay ahead of fd, which is opened from it.
  Temp_file file;
  int fd;
  std::unique_ptr<Matchfinder_base> finder;
};

TEST(MatchFinder, ShortInputLowersTheDictionary) {
  const struct {
    const char* name;
    size_t size;
    Window_shape shape;
    // The capacity shows whether the window grew: 65535 bytes end within the first fill and leave
    // it at 65536, while 65536 bytes bring it to 16 * 65536 + 273 = 1048849.
    int dict_size, buffer_capacity;
  } cases[] = {
      {"empty", 0, normal_shape(1 << 23), 4096, 1 << 23},
      {"100 bytes", 100, normal_shape(1 << 23), 4096, 1 << 23},
      {"5000 bytes", 5000, normal_shape(1 << 23), 5000, 1 << 23},
      {"one byte short of the first fill", 65535, fast_shape, 65535, 65536},
      // The first fill ends without seeing the end; the window grows and
      // the second read finds nothing.
      {"exactly the first fill", 65536, fast_shape, 65536, 16 * 65536 + 273},
      {"one byte more", 65537, fast_shape, 65536, 16 * 65536 + 273},
  };
  for (const auto& c : cases) {
    Window w(random_bytes(c.size), c.shape);
    EXPECT_EQ(w->dict_size, c.dict_size) << c.name;
    EXPECT_EQ(w->buffer_capacity, c.buffer_capacity) << c.name;
    EXPECT_TRUE(w->input_ended) << c.name;
    EXPECT_EQ(w->stream_pos, int(c.size)) << c.name;
    EXPECT_EQ(w->scan_limit, w->buffer_capacity) << c.name;
    EXPECT_EQ(w->data_finished(), c.size == 0) << c.name;
    // The links follow the lowered dictionary, not the requested one: 5000 bytes in the normal
    // shape give 5001 * 2 = 10002.
    EXPECT_EQ(w->link_count, (w->dict_size + 1) * c.shape.link_factor) << c.name;
    EXPECT_EQ(w->links, w->heads + w->head_count) << c.name;
  }
}

TEST(MatchFinder, FourByteHeadsBySize) {
  // The expected count is a quarter of the dictionary size rounded up to a power of two, and at
  // least 65536. 3 MiB rounds up to 4 MiB and gives 1048576; 96 MiB rounds up to 128 MiB, whose
  // quarter is then halved to 16777216.
  const struct {
    int dict_size, heads;
  } cases[] = {{4096, 65536},          {65536, 65536},        {1 << 20, 262144},     {1536 * 1024, 524288},
               {2 << 20, 524288},      {3 << 20, 1048576},    {4 << 20, 1048576},    {8 << 20, 2097152},
               {16 << 20, 4194304},    {24 << 20, 8388608},   {32 << 20, 8388608},
               // Above 64 MiB the table is halved.
               {64 << 20, 16777216},   {96 << 20, 16777216},  {512 << 20, 67108864}};
  for (const auto& c : cases) EXPECT_EQ(Matchfinder_base::four_byte_head_count(c.dict_size), c.heads) << c.dict_size;

  // 1000 bytes of input lower the dictionary to 4096, so the table has 65536 four-byte heads
  // instead of the 262144 that 1 MiB would get.
  Window normal(word_text(1000), normal_shape(1 << 20));
  EXPECT_EQ(normal->hash4_mask, 65535u);
  EXPECT_EQ(normal->head_count, 66560 + 65536);
}

TEST(MatchFinder, SlideKeepsDataPositionsAndRebasesEntries) {
  const std::string data = random_bytes(3000000, 11);
  Window w(data, fast_shape);
  ASSERT_FALSE(w->input_ended);
  ASSERT_EQ(w->scan_limit, w->buffer_capacity - 273);
  const int first_scan_limit = w->scan_limit;
  while (w->pos < first_scan_limit - 1) w->advance_pos();
  // An entry still inside the history after the slide, one just outside.
  const int offset = w->pos + 1 - w->dict_size;
  // pos is now 1048575, so offset is 1048576 - 65536 = 983040, the amount the slide takes off each
  // entry. The three entries must become 65536, 0 and 1.
  w->heads[7] = w->pos + 1;
  w->heads[8] = offset;
  w->links[5] = offset + 1;
  const uint64_t position = w->data_position();
  w->advance_pos();  // reaches scan_limit: the window slides
  EXPECT_EQ(w->data_position(), position + 1);
  EXPECT_EQ(w->data_base, uint64_t(offset));
  EXPECT_EQ(w->pos, w->dict_size);
  EXPECT_EQ(w->heads[7], w->pos);
  EXPECT_EQ(w->heads[8], 0);
  EXPECT_EQ(w->links[5], 1);
  EXPECT_EQ(w->stream_pos, w->buffer_capacity);  // refilled
  // data_base is the input position of buffer[0], so window byte i is input byte data_base + i.
  for (int i = 0; i < w->stream_pos; i += 4099)
    ASSERT_EQ(w->buffer[i], uint8_t(data[w->data_base + i])) << i;
  // The whole input passes through the window in order.
  while (!w->data_finished()) {
    ASSERT_EQ(w->buffer[w->pos], uint8_t(data[w->data_position()]));
    w->advance_pos();
  }
  EXPECT_EQ(w->data_position(), data.size());
}

TEST(MatchFinder, DiscardHistoryStartsAShortLastMember) {
  const std::string data = word_text(70000);
  Window w(data, fast_shape);
  ASSERT_TRUE(w->input_ended);
  EXPECT_EQ(w->dict_size, 65536);
  while (w->data_position() < data.size() - 1000) w->advance_pos();
  // A stale entry: left in place, it would point into the discarded history.
  w->heads[3] = 17;
  w->discard_history();
  EXPECT_EQ(w->data_position(), 0u);
  EXPECT_EQ(w->link_pos, 0);
  EXPECT_EQ(w->stream_pos, 1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->buffer), 1000), data.substr(data.size() - 1000));
  EXPECT_EQ(w->dict_size, 4096);
  EXPECT_EQ(w->hash4_mask, 65535u);
  EXPECT_EQ(w->links, w->heads + w->head_count);
  EXPECT_EQ(w->heads[3], 0);
}

// Whether any page of [begin, end) is resident.
bool any_resident(const uint8_t* begin, const uint8_t* end) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // Rounds inward, begin up and end down, so that a page shared with bytes outside the range is
  // not counted. With 4096-byte pages, 5000 to 20000 becomes 8192 to 16384, two pages.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (last <= first) return false;
  std::vector<unsigned char> pages((last - first) / page);
  // A failed query must not pass for "not resident", which is the answer the caller hopes for.
  if (mincore(reinterpret_cast<void*>(first), last - first, pages.data()) != 0) std::abort();
  for (const unsigned char p : pages)
    if (p & 1) return true;
  return false;
}

// A block of a file that fits the window looks whole from the start, but
// its bytes are read only a little ahead of pos: every byte an encoder may
// look at is there, and the rest of the window is not yet resident (beyond
// two large pages of slack).
TEST(MatchFinder, FileBlockIsReadAsPosReachesIt) {
  constexpr size_t block = 12 << 20, offset = 5000;
  const std::string data = random_bytes(offset + block, 5);
  Temp_file file(data);
  const int fd = file.open_for_reading();
  const Window_shape s = normal_shape(8 << 20);
  Matchfinder_base w(s.keep_before, s.dict_size, s.keep_after, s.window_factor, s.small_head_count,
                     s.link_factor, Byte_source(fd, offset, block));
  EXPECT_TRUE(w.input_ended);
  EXPECT_EQ(w.stream_pos, int(block));
  EXPECT_EQ(w.scan_limit, w.buffer_capacity);
  EXPECT_EQ(w.buffer_capacity, int(block) + 1);
  constexpr int look_ahead = 1 << 16;
  constexpr size_t slack = 4 << 20;
  for (size_t at = 0; at < block; ++at) {
    const size_t ahead = std::min(block - 1, at + look_ahead - 1);
    if (w.buffer[at] != uint8_t(data[offset + at]) || w.buffer[ahead] != uint8_t(data[offset + ahead]))
      FAIL() << "at " << at;
    // Residency is looked at when at is 0 and 4 MiB; at 8 MiB the slack already reaches the end of
    // the 12 MiB block.
    if (at % (4 << 20) == 0 && at + slack < block) {
      EXPECT_FALSE(any_resident(w.buffer + at + slack, w.buffer + block)) << at;
    }
    w.advance_pos();
  }
  EXPECT_TRUE(w.data_finished());
  close(fd);
}

TEST(MatchFinder, ReadErrorIsThrown) {
  const int directory = open("/tmp", O_RDONLY | O_DIRECTORY);
  // A directory can be opened but not read, so the constructor's first fill fails.
  EXPECT_THROW(Matchfinder_base(0, 65536, 273, 16, 0, 1, directory), Error);
  close(directory);
}

}  // namespace
