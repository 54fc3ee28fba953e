// Running an encoder over a whole input and checking what it wrote, for the
// encoder tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode_file.h"
#include "encoder_makers.h"
#include "member_format.h"
#include "test_files.h"

inline constexpr uint64_t no_member_limit = uint64_t{1} << 60;

// Compresses from input_fd the way the compress procedure does.
inline std::string compress_fd(int input_fd, uint64_t member_size, const Encoder_maker& make_encoder) {
  Temp_file output;
  const int out = output.open_for_writing();
  EXPECT_TRUE(compress_members(input_fd, out, member_size, make_encoder));
  close(out);
  return output.read();
}

inline std::string compress_data(const std::string& data, uint64_t member_size, const Encoder_maker& make_encoder) {
  Temp_file input(data);
  const int in = input.open_for_reading();
  std::string qorv = compress_fd(in, member_size, make_encoder);
  close(in);
  return qorv;
}

// qorv must be one member carrying dict_byte in its header, from which both
// decoders give back data.
inline void expect_one_member_of(const std::string& qorv, const std::string& data, uint8_t dict_byte) {
  ASSERT_GE(qorv.size(), size_t(min_member_size));
  Member_header header;
  std::copy_n(qorv.begin(), header_size, header.bytes);
  EXPECT_TRUE(header.check_magic() && header.check_version());
  EXPECT_EQ(header.bytes[5], dict_byte);

  const Decoded own = decode_file(qorv);
  EXPECT_EQ(own.results, std::vector<int>{decode_ok});
  EXPECT_TRUE(own.data == data) << "own decoder gave " << own.data.size() << " bytes";
  EXPECT_EQ(own.messages, "");

  std::string independent;
  ASSERT_TRUE(independent_decode(qorv, independent));
  EXPECT_TRUE(independent == data) << "independent decoder gave " << independent.size() << " bytes";
}
