#include "progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

#include "messages.h"
#include "range_decoder.h"
#include "test_files.h"

namespace {

// Points standard error at a pseudo-terminal for the life of the object.
class Stderr_on_terminal {
 public:
  Stderr_on_terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
  }
  ~Stderr_on_terminal() {
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(master);
  }
  std::string drain() const {
    std::fflush(stderr);
    std::string text;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    return text;
  }

 private:
  int master;
  int saved;
};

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
