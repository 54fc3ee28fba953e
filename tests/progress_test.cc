#include "progress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "messages.h"
#include "range_decoder.h"
#include "stderr_terminal.h"
#include "test_files.h"

namespace {

TEST(DecodeProgress, DrawsAtStartAndEverySeventhRefill) {
  verbosity_level = 2;
  Stderr_on_terminal terminal;
  Temp_file input(std::string(8 * File_range_decoder::buffer_size, 'x'));
  const int fd = input.open_for_reading();
  Name_printer printer;
  printer.begin_file("big.qv");
  {
    File_range_decoder source(fd);
    update_decode_progress(1311, 0, &source, &printer);
    EXPECT_EQ(terminal.drain(), "   0%  0.0 MB\r  big.qv: ");
    std::string block(File_range_decoder::buffer_size, '\0');
    const auto consume_block = [&] {
      source.read_data(reinterpret_cast<uint8_t*>(block.data()), int(block.size()));
    };
    for (int i = 0; i < 6; ++i) consume_block();
    EXPECT_EQ(terminal.drain(), "");
    consume_block();  // the seventh refill after the start
    // Six whole buffers were consumed before this refill.
    EXPECT_EQ(terminal.drain(), "  74%  0.1 MB\r  big.qv: ");
  }
  // The decoder is gone: later updates must not reach it.
  for (int i = 0; i < 20; ++i) update_decode_progress();
  EXPECT_EQ(terminal.drain(), "");
  close(fd);
  verbosity_level = 0;
}

TEST(DecodeProgress, NeverDrawnBelowVerbosityTwo) {
  verbosity_level = 1;
  Stderr_on_terminal terminal;
  Temp_file input("abc");
  const int fd = input.open_for_reading();
  Name_printer printer;
  printer.begin_file("a.qv");
  File_range_decoder source(fd);
  update_decode_progress(0, 0, &source, &printer);
  verbosity_level = 2;  // disabled for the rest of the run all the same
  update_decode_progress(0, 0, &source, &printer);
  EXPECT_EQ(terminal.drain(), "");
  close(fd);
  verbosity_level = 0;
}

}  // namespace
