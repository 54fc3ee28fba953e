/*
 * Wraps hand-made streams in an lzma-alone header, converts them through in-memory files and
 * checks the status, the messages and the bytes written. Each test fills a Packet_writer, passes
 * its stream through alone_file and hands the result to convert, which gathers what came back in a
 * Conversion. The converter is not given an output descriptor but uses the global output_fd, so
 * convert sets it before the call and resets it to -1 afterwards.
 */
#include "alone_to_qv.h"

#include <gtest/gtest.h>

#include <string>

#include "file_io.h"
#include "memory_file.h"
#include "messages.h"
#include "packet_writer.h"

namespace {

struct Conversion {
  int status;
  std::string messages;
  std::string output;
};

// An lzma-alone file: default properties, unknown size, the stream after.
std::string alone_file(uint32_t dict_size, const std::vector<uint8_t>& stream) {
  std::string file(1, char(0x5D));
  // The size goes out lowest byte first: 1 << 16 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) file += char(dict_size >> (8 * i));
  file += std::string(8, char(0xFF));
  file.append(stream.begin(), stream.end());
  return file;
}

Conversion convert(const std::string& file) {
  const Memory_file input(file), output;
  output_fd = output.fd();
  Name_printer printer;
  printer.begin_file("x.lzma");
  testing::internal::CaptureStderr();
  const int status = convert_alone_file(input.fd(), printer);
  Conversion c{status, testing::internal::GetCapturedStderr(), output.contents()};
  output_fd = -1;
  return c;
}

// Streams the encoders never write: only the packet writer makes them.
TEST(AloneToQv, DistanceBeyond512MiB) {
  Packet_writer w;
  w.literals("abc");
  w.match((1u << 29) + 5, 3);
  w.marker(end_marker_len);
  // Stated above the format's largest dictionary, the stream may need it.
  const Conversion too_large = convert(alone_file(1u << 30, w.stream()));
  EXPECT_EQ(too_large.status, 2);
  EXPECT_EQ(too_large.messages, "  x.lzma: dictionary size is too large\n");
  EXPECT_EQ(too_large.output, "");
  // Stated within it, the stream is simply corrupt.
  const Conversion corrupt = convert(alone_file(1u << 28, w.stream()));
  EXPECT_EQ(corrupt.status, 2);
  EXPECT_EQ(corrupt.messages, "  x.lzma: file is corrupt\n");
}

TEST(AloneToQv, MarkersOtherThanTheEndAreCorrupt) {
  for (const int length : {3, 4}) {
    Packet_writer w;
    w.literals("abc");
    w.marker(length);
    w.literals("def");
    // The stream goes on and ends properly, so the marker of length 3 or 4 is what makes it
    // corrupt.
    w.marker(end_marker_len);
    const Conversion c = convert(alone_file(1u << 16, w.stream()));
    EXPECT_EQ(c.status, 2) << length;
    EXPECT_EQ(c.messages, "  x.lzma: file is corrupt\n") << length;
  }
}

TEST(AloneToQv, MemberKeepsTheStreamAndGetsItsTrailer) {
  Packet_writer w;
  w.literals("hello, hello, hello");
  w.match(6, 8);
  w.marker(end_marker_len);
  const Conversion c = convert(alone_file(1u << 20, w.stream()));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.messages, "");
  // The expected member is built with 4096, not with the 1 << 20 stated in the input; the data is
  // only 19 + 8 = 27 bytes long.
  EXPECT_EQ(c.output, w.member(4096));
}

}  // namespace
