#include "member_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "memory_file.h"
#include "test_files.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

const std::string data = word_text(200000);
// A 64 KiB dictionary: the stream reaches further back than 4 KiB.
const std::string member = independent_member(data, 1 << 16);
const std::atomic<bool> going_on = false;

TEST(MemberJob, DecodesACleanMemberWhole) {
  const Decoded_member decoded = decode_member_in_memory(bytes_of(member), going_on);
  ASSERT_TRUE(decoded.clean);
  EXPECT_EQ(std::string(decoded.data.get(), decoded.data.get() + decoded.data_size), data);
  EXPECT_EQ(decoded.dict_size, 1u << 16);
  EXPECT_EQ(member_job_cost(bytes_of(member)), member.size() + data.size());
}

TEST(MemberJob, AnythingTheFileDecoderWouldReportIsNotClean) {
  std::string narrow = member;  // the header says 4 KiB
  narrow[5] = 0x0C;
  std::string longer = member;  // the trailer claims one byte more
  ++longer[member.size() - 16];
  std::string crc = member;
  crc[member.size() - 20] ^= 1;
  std::string stream = member;
  stream[member.size() / 2] ^= 0x40;
  const std::string stopped_early = member.substr(0, member.size() - 21) + member.substr(member.size() - 20);
  for (const std::string& damaged : {narrow, longer, crc, stream, stopped_early, member + '\0'})
    EXPECT_FALSE(decode_member_in_memory(bytes_of(damaged), going_on).clean);
}

// A worker reads its member where the index puts it; a member the file no
// longer holds whole is not clean, so that the file decoder reports it.
TEST(MemberJob, ReadsItsMemberFromTheFile) {
  const Memory_file file("lead" + member + "tail");
  const int64_t size = int64_t(member.size());
  const Member_job job{.fd = file.fd(), .range = {4, size}};
  const Decoded_member decoded = decode_member_job(job, going_on);
  ASSERT_TRUE(decoded.clean);
  EXPECT_EQ(std::string(decoded.data.get(), decoded.data.get() + decoded.data_size), data);
  for (const Byte_range cut : {Byte_range{4, size + 5}, Byte_range{3, size}, Byte_range{8, size}})
    EXPECT_FALSE(decode_member_job({.fd = file.fd(), .range = cut}, going_on).clean) << cut.pos;
}

TEST(MemberJob, AnAbandonedRunStopsTheDecoding) {
  const std::atomic<bool> abandoned = true;
  EXPECT_FALSE(decode_member_in_memory(bytes_of(member), abandoned).clean);
}

}  // namespace
