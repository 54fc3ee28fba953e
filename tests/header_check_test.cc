/*
 * Feeds six-byte member headers to the header checks and compares the message, or its absence,
 * with and without the dictionary check.
 */
#include "header_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// `bytes` must have at least header_size readable bytes.
Member_header header_of(const char* bytes) {
  Member_header header;
  std::memcpy(header.bytes, bytes, header_size);
  return header;
}

TEST(HeaderCheck, FirstFailedCheckGivesTheMessage) {
  const char* const bad_dict = "Invalid dictionary size in member header.";
  // The dictionary byte is tried at both edges: 0x0C and 0x1D pass, 0x0B and 0x1E do not. The last
  // row fails on magic, version and dictionary at once, and the magic is reported.
  const struct {
    const char* bytes;
    const char* error;  // null: passes
    const char* error_ignoring_dict;
  } cases[] = {
      {"QORV\x01\x0C", nullptr, nullptr},
      {"QORV\x01\x1D", nullptr, nullptr},
      {"QORV\x01\x0B", bad_dict, nullptr},
      {"QORV\x01\x1E", bad_dict, nullptr},
      {"QORV\x02\x0B", "Version 2 member format not supported.",
       "Version 2 member format not supported."},
      {"QORW\x02\x0B", "Bad magic number (file not in qorv format).",
       "Bad magic number (file not in qorv format)."},
  };
  for (const auto& c : cases) {
    const Member_header header = header_of(c.bytes);
    const char* error = header_error(header);
    // EXPECT_STREQ takes two null pointers as equal, so passing headers need no branch.
    EXPECT_STREQ(error, c.error) << c.bytes;
    EXPECT_EQ(header.check(), c.error == nullptr) << c.bytes;
    EXPECT_STREQ(header_error(header, true), c.error_ignoring_dict) << c.bytes;
    EXPECT_EQ(header.check(true), c.error_ignoring_dict == nullptr) << c.bytes;
  }
}

}  // namespace
