#include "repair_search.h"

#include <gtest/gtest.h>

#include <string>

#include "encoder_makers.h"
#include "member_format.h"
#include "messages.h"
#include "packet_writer.h"
#include "repair.h"
#include "test_files.h"

namespace {

uint8_t* bytes_of(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Text whose matches reach up to 20000 bytes back.
std::string far_matching_data() {
  std::string block;
  // 7919 shares no factor with 1000, so the numbers go 0, 919, 838 and on through all of 0 to 999
  // before they repeat.
  for (int i = 0; i < 2500; ++i) block += "w" + std::to_string(i * 7919 % 1000) + " ";
  std::string data = block.substr(0, 20000);
  return data + data.substr(0, 6000);
}

std::string normal_member(const std::string& data, uint32_t dict_size) {
  std::string member;
  EXPECT_TRUE(compress_memory(data, uint64_t{1} << 40, normal_encoder_maker(int(dict_size), 36), member));
  return member;
}

bool decodes(std::string& member) {
  const auto master = prepare_master(bytes_of(member), int(member.size()), 0,
                                     decode_dict_size(uint8_t(member[5])));
  return master && master->test_copy(nullptr);
}

TEST(RepairSearch, FindsTheByteOnlyWithinItsRange) {
  const std::string good = normal_member(far_matching_data(), 1 << 16);
  const int damage = int(good.size()) / 2;
  std::string member = good;
  member[size_t(damage)] ^= 0x10;
  int failure = 0;
  {
    const auto master = prepare_master(bytes_of(member), int(member.size()), 0, 1 << 16);
    ASSERT_FALSE(master->test_copy(&failure));
  }
  ASSERT_GE(failure, damage);
  const uint32_t dict_size = decode_dict_size(uint8_t(member[5]));
  const std::string damaged = member;
  // Every byte tried is put back as it was.
  EXPECT_EQ(repair_by_search(0, int64_t(member.size()), bytes_of(member), 12, damage - 1, dict_size, '\n', 1), 0);
  EXPECT_EQ(member, damaged);
  EXPECT_EQ(repair_by_search(0, int64_t(member.size()), bytes_of(member), damage + 1, failure, dict_size, '\n', 1), 0);
  EXPECT_EQ(member, damaged);
  EXPECT_EQ(repair_by_search(0, int64_t(member.size()), bytes_of(member), 12, failure, dict_size, '\n', 1), damage);
  EXPECT_EQ(member, good);
  EXPECT_EQ(repair_by_search(0, int64_t(member.size()), bytes_of(member), 20, 19, dict_size, '\n', 1), 0);
}

// The search on workers finds what the search in turn finds, leaving the
// member the same, whether a byte is found, none is, or the window is short.
TEST(ThreadedRepairSearch, SameResultAsInTurn) {
  const std::string good = normal_member(far_matching_data(), 1 << 16);
  const uint32_t dict_size = decode_dict_size(uint8_t(good[5]));
  const int size = int(good.size());
  struct Search {
    int damage, min_pos, max_pos;
  };
  for (const Search& search : {Search{size / 2, 12, size / 2 + 60}, Search{size / 3, 12, size / 3 - 1},
                               Search{9, 7, 11}, Search{size / 2, size / 2, size / 2 + 250}}) {
    std::string alone = good;
    alone[size_t(search.damage)] ^= 0x42;
    const std::string damaged = alone;
    const int found = repair_by_search(0, size, bytes_of(alone), search.min_pos, search.max_pos,
                                       dict_size, '\n', 1);
    for (const int threads : {2, 5}) {
      std::string member = damaged;
      EXPECT_EQ(repair_by_search(0, size, bytes_of(member), search.min_pos, search.max_pos,
                                 dict_size, '\n', threads), found)
          << search.damage << " at " << threads;
      EXPECT_EQ(member, alone) << search.damage << " at " << threads;
    }
  }
}

// A byte among the stream's last lowered until decoding fails, by 40 or
// more: then raising it back decodes at some value and at every value above
// that up to a bound, and raising the byte before it by one decodes too, a
// trial the search makes later. Many later trials succeed, some of them
// sooner than the first; the workers keep the one the search in turn keeps.
TEST(ThreadedRepairSearch, FirstSuccessInTheSearchOrderWins) {
  const std::string good = normal_member(far_matching_data(), 1 << 16);
  const uint32_t dict_size = decode_dict_size(uint8_t(good[5]));
  const int size = int(good.size());
  int pos = size - trailer_size - 1;
  while (uint8_t(good[size_t(pos)]) < 80) --pos;
  ASSERT_GE(pos, size - trailer_size - 5);
  std::string damaged = good;
  for (int lowered = 40; decodes(damaged) && lowered <= uint8_t(good[size_t(pos)]); ++lowered)
    damaged[size_t(pos)] = char(uint8_t(good[size_t(pos)]) - lowered);
  ASSERT_FALSE(decodes(damaged));
  std::string other_repair = damaged;
  ++other_repair[size_t(pos - 1)];
  ASSERT_TRUE(decodes(other_repair));
  std::string alone = damaged;
  const int failure = size - trailer_size;
  ASSERT_EQ(repair_by_search(0, size, bytes_of(alone), 12, failure, dict_size, '\n', 1), pos);
  std::string higher = alone;
  ++higher[size_t(pos)];
  ASSERT_TRUE(decodes(higher));
  for (const int threads : {2, 8}) {
    std::string member = damaged;
    EXPECT_EQ(repair_by_search(0, size, bytes_of(member), 12, failure, dict_size, '\n', threads), pos)
        << threads;
    EXPECT_EQ(member, alone) << threads;
  }
}

// With workers the dictionary's trial runs beside the search: either can
// be what repairs the member, and it is the one the search in turn finds,
// with the same progress lines (none when the dictionary repairs it).
TEST(ThreadedRepairMember, DictionaryFirstThenTheSearch) {
  const std::string good = normal_member(far_matching_data(), 1 << 16);
  const int size = int(good.size());
  const auto repaired = [size](std::string& member, int threads, std::string& lines) {
    verbosity_level = 2;
    testing::internal::CaptureStdout();
    const int found = repair_member(0, size, bytes_of(member), {{7, 11}, {12, size / 2 + 40}},
                                    decode_dict_size(uint8_t(member[5])), '\n', threads);
    lines = testing::internal::GetCapturedStdout();
    verbosity_level = 0;
    return found;
  };
  for (const int damage : {5, size / 2}) {
    std::string damaged = good;
    damaged[size_t(damage)] = damage == 5 ? char(12) : char(damaged[size_t(damage)] ^ 0x21);
    std::string alone = damaged, lines_alone;
    const int found = repaired(alone, 1, lines_alone);
    EXPECT_EQ(found, damage);
    EXPECT_EQ(lines_alone.empty(), damage == 5);
    for (const int threads : {2, 6}) {
      std::string member = damaged, lines;
      EXPECT_EQ(repaired(member, threads, lines), found);
      EXPECT_EQ(member, alone);
      EXPECT_EQ(lines, lines_alone) << threads;
    }
  }
}

TEST(RepairSearch, DictionarySizeTooSmallOrInvalid) {
  const std::string data = far_matching_data();
  const std::string good = normal_member(data, 1 << 16);
  for (const uint8_t coded : {uint8_t{12}, uint8_t{11}, uint8_t{31}}) {  // 4 KiB, 2 KiB, 2 GiB
    std::string member = good;
    member[5] = char(coded);
    // The result 5 is the position of the dictionary code in the header. Its new value follows
    // from the data size, not from the 64 KiB used for compression.
    EXPECT_EQ(repair_dictionary_size(bytes_of(member), int(member.size())), 5) << int(coded);
    EXPECT_EQ(uint8_t(member[5]), encode_dict_size(uint32_t(data.size())));
    EXPECT_TRUE(decodes(member));
  }
  // Large enough already, or damaged elsewhere: nothing to do.
  std::string member = good;
  EXPECT_EQ(repair_dictionary_size(bytes_of(member), int(member.size())), 0);
  member[5] = char(12);
  member[member.size() / 2] ^= 1;
  EXPECT_EQ(repair_dictionary_size(bytes_of(member), int(member.size())), 0);
  EXPECT_EQ(uint8_t(member[5]), 12);
}

// The tester stops at a sync flush, which the file decoder passes.
std::string member_with_sync_flush() {
  Packet_writer w;
  for (int i = 0; i < 300; ++i) w.literal(uint8_t('a' + i % 26));
  w.marker(sync_flush_marker_len);
  for (int i = 0; i < 300; ++i) w.literal(uint8_t('A' + i % 26));
  w.marker(end_marker_len);
  return w.member(4096);
}

TEST(RepairSearch, MasterThatCannotBePrepared) {
  std::string member = member_with_sync_flush();
  const int end = int(member.size()) - 9;
  EXPECT_EQ(prepare_master(bytes_of(member), int(member.size()), uint32_t(end), 4096), nullptr);
  for (const int threads : {1, 3})
    EXPECT_EQ(repair_by_search(0, int64_t(member.size()), bytes_of(member), 12, end, 4096, '\n', threads), -1);
}

TEST(RepairSearchDeathTest, RepairSaysWhenNoMasterCanBePrepared) {
  std::string member = member_with_sync_flush();
  member[member.size() - 30] ^= 0x21;
  const Temp_file input(member);
  const std::string output = input.path() + "_fixed.qv";
  EXPECT_EXIT(run_repair(input.path(), output, false, '\n', 1), testing::ExitedWithCode(1),
              "Can't prepare master\\.");
  std::remove(output.c_str());
}

}  // namespace
