// Decoding whole qorv files with our own member decoder, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "member_decoder.h"
#include "member_format.h"
#include "messages.h"
#include "test_files.h"

struct Decoded {
  std::vector<int> results;  // one per member
  std::string data;          // what reached the sink
  std::string messages;      // standard error
};

// Decodes every member of `file` the way the decompress loop does: one range
// decoder for the file, one member decoder per member.
inline Decoded decode_file(const std::string& file, uint64_t write_begin = 0,
                           uint64_t write_end = Member_decoder::no_limit) {
  Temp_file input(file), output;
  const int in = input.open_for_reading();
  const int out = output.open_for_writing();
  Decoded decoded;
  Name_printer printer;
  printer.begin_file("test.qv");
  testing::internal::CaptureStderr();
  {
    File_range_decoder source(in);
    while (!source.finished()) {
      source.reset_member_position();
      Member_header header;
      if (source.read_data(header.bytes, header_size) != header_size || !header.check()) break;
      Member_decoder decoder(source, header.dict_size(), out, write_begin, write_end);
      const int result = decoder.decode(printer);
      decoded.results.push_back(result);
      if (result != decode_ok) break;
    }
  }
  decoded.messages = testing::internal::GetCapturedStderr();
  close(in);
  close(out);
  decoded.data = output.read();
  return decoded;
}
