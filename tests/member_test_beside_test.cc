/*
 * Flips bits in one byte of a good member at a time and checks that the verdict is intact only for
 * the unchanged one, whichever argument intact() gets and in whichever order it is asked.
 */
#include "member_test_beside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder_makers.h"
#include "member_format.h"
#include "test_files.h"

namespace {

// Intact only when the whole member decodes to a good end with a valid
// dictionary size; asking again gives the same verdict.
TEST(ThreadedMemberTestBeside, IntactOnlyWhenTheWholeMemberChecks) {
  std::string good;
  ASSERT_TRUE(compress_memory(word_text(40000), uint64_t{1} << 40, normal_encoder_maker(1 << 16, 36), good));
  struct Damage {
    const char* what;
    size_t pos;
    uint8_t value;  // xor-ed in
  };
  // A value of 0 changes nothing and marks the good case. For the dictionary size, 64 KiB is coded
  // as 0x10, and 0x10 ^ 0x0F = 0x1F stands for 2^31 bytes, over what is valid.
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
