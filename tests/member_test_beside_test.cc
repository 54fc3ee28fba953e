#include "member_test_beside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder_makers.h"
#include "member_format.h"
#include "test_files.h"

namespace {

std::string member_of(int size) {
  std::string data;
  for (int i = 0; data.size() < size_t(size); ++i) data += "line " + std::to_string(i * 31 % 997) + "\n";
  std::string member;
  EXPECT_TRUE(compress_memory(data, uint64_t{1} << 40, normal_encoder_maker(1 << 16, 36), member));
  return member;
}

// Intact only when the whole member decodes to a good end with a valid
// dictionary size; asking again gives the same verdict.
TEST(ThreadedMemberTestBeside, IntactOnlyWhenTheWholeMemberChecks) {
  const std::string good = member_of(40000);
  struct Damage {
    const char* what;
    size_t pos;
    uint8_t value;  // xor-ed in
  };
  const size_t size = good.size();
  for (const Damage& damage : std::vector<Damage>{{"none", 0, 0},
                                                  {"stream", size / 2, 0x40},
                                                  {"CRC", size - trailer_size, 1},
                                                  {"member size", size - 8, 1},
                                                  {"dictionary size of 2 GiB", 5, 0x0F}}) {
    std::string member = good;
    member[damage.pos] = char(uint8_t(member[damage.pos]) ^ damage.value);
    Member_test_beside test(reinterpret_cast<const uint8_t*>(member.data()), int(member.size()));
    const bool expected = damage.value == 0;
    EXPECT_EQ(test.intact(true), expected) << damage.what;
    EXPECT_EQ(test.intact(false), expected) << damage.what;
  }
}

}  // namespace
