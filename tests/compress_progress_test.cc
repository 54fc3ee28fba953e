#include "compress_progress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "fast_encoder.h"
#include "messages.h"
#include "stderr_terminal.h"
#include "test_files.h"

namespace {

constexpr uint64_t no_member_limit = uint64_t{1} << 60;

// The figures drawn, one per drawing, each followed by the name prefix.
std::vector<std::string> drawings(const std::string& text, const std::string& prefix) {
  std::vector<std::string> figures;
  size_t start = 0;
  for (size_t end; (end = text.find(prefix, start)) != std::string::npos; start = end + prefix.size())
    figures.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last prefix";
  return figures;
}

// Must run before the tests that turn the display off for the run.
TEST(EncodeProgress, DrawnAtEveryMemberStartAndFlush) {
  verbosity_level = 2;
  Stderr_on_terminal terminal;
  Temp_file input(random_bytes(300000));
  const int fd = input.open_for_reading();
  Name_printer printer;
  printer.begin_file("big");
  {
    FLZ_encoder encoder(fd, -1);
    update_encode_progress(3000, 0, &encoder, &printer);
    EXPECT_EQ(terminal.drain(), "   0%  0.0 MB\r  big: ");
    encoder.compress_member(no_member_limit);
    // Random data does not shrink: four full 64 KiB buffers, then the last.
    const std::vector<std::string> figures = drawings(terminal.drain(), "  big: ");
    ASSERT_EQ(figures.size(), 5u);
    for (size_t i = 1; i < figures.size(); ++i) EXPECT_LT(figures[i - 1], figures[i]) << i;
    EXPECT_EQ(figures.back(), " 100%  0.3 MB\r");

    // A later member of an input of unknown size: only the megabytes, with
    // the earlier members' data counted.
    update_encode_progress(0, 2500000, &encoder, &printer);
    EXPECT_EQ(terminal.drain(), "  2.8 MB\r  big: ");
  }
  // The encoder is gone: a redraw must not reach it.
  update_encode_progress();
  EXPECT_EQ(terminal.drain(), "");
  close(fd);
  verbosity_level = 0;
}

// An encoder at work on a file, for the tests that expect no drawing.
struct Busy_encoder {
  Busy_encoder() : input(random_bytes(200000)), fd(input.open_for_reading()), encoder(fd, -1) {
    printer.begin_file("f");
  }
  ~Busy_encoder() { close(fd); }
  void start() { update_encode_progress(2000, 0, &encoder, &printer); }
  void run() { encoder.compress_member(no_member_limit); }

  Temp_file input;
  int fd;
  FLZ_encoder encoder;
  Name_printer printer;
};

// Each of these turns the display off for the rest of the run.
TEST(EncodeProgress, NeverDrawnBelowVerbosityTwo) {
  Busy_encoder busy;
  Stderr_on_terminal terminal;
  verbosity_level = 1;
  busy.start();
  verbosity_level = 2;
  busy.start();
  busy.run();
  EXPECT_EQ(terminal.drain(), "");
  verbosity_level = 0;
}

TEST(EncodeProgress, NeverDrawnWithoutATerminal) {
  Busy_encoder busy;
  verbosity_level = 2;
  testing::internal::CaptureStderr();  // a file
  busy.start();
  busy.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  verbosity_level = 0;
}

}  // namespace
