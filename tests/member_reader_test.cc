/*
 * Checks which members a reader hands out as jobs and what it leaves for others, on files held in
 * memory. read_members calls next() until no job comes, takes rest(), then reads on from the
 * shared file position to collect the unread part. With a null index the reader reads the file and
 * finds members by their trailers; with an index it hands out members and leaves the file unread.
 * The tests compare these parts with the strings the file was built from.
 */
#include "member_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "memory_file.h"
#include "test_files.h"

namespace {

// What a reader hands out of a file (the bytes it read, or the range the
// worker reads), then the rest it read, then what it left unread: together
// always the whole file when the reader reads, and nothing read through the
// index.
struct Reading {
  std::vector<std::string> members;
  std::string rest;
  std::string unread;
};

Reading read_members(const Memory_file& file, const Member_index* index,
                     uint64_t job_limit = uint64_t{1} << 30) {
  file.rewind();
  Member_reader reader(file.fd(), index, job_limit);
  Reading reading;
  const std::string contents = file.contents();
  // contents() seeks to the end to learn the size, so the position has to go back to 0 before the
  // first next().
  file.rewind();
  while (const std::optional<Member_job> job = reader.next()) {
    // Null bytes mean that the job holds only a range of the file, which is cut out of the
    // contents here.
    if (job->bytes != nullptr) reading.members.emplace_back(job->bytes->begin(), job->bytes->end());
    else
      reading.members.push_back(contents.substr(size_t(job->range.pos), size_t(job->range.size)));
    EXPECT_EQ(job->size(), reading.members.back().size());
  }
  const std::vector<uint8_t> rest = reader.rest();
  reading.rest.assign(rest.begin(), rest.end());
  char buffer[4096];
  // This starts where the reader left the file position, so it has to come after the last next().
  for (ssize_t n; (n = read(file.fd(), buffer, sizeof buffer)) > 0;) reading.unread.append(buffer, size_t(n));
  return reading;
}

const std::string first = index_only_member(1000, 300);
const std::string second = index_only_member(0, 40);
const std::string third = index_only_member(70000, 5000);

TEST(MemberReader, FindsTheMembersOfAStreamByTheirTrailers) {
  const Memory_file file(first + second + third);
  const Reading reading = read_members(file, nullptr);
  EXPECT_EQ(reading.members, (std::vector<std::string>{first, second, third}));
  EXPECT_EQ(reading.rest + reading.unread, "");
}

TEST(MemberReader, TakesNoEndThatTheNextHeaderDoesNotFollow) {
  // Inside the first member, a trailer whose member size reaches back to
  // the header, followed by filler: not an end.
  std::string member = first;
  Member_trailer fake;
  // The fake trailer ends at 80 + 20 = 100, so a member size of 100 points exactly at the header
  // at 0; only the filler after it shows that it is no end.
  fake.set_member_size(100);
  member.replace(80, trailer_size, reinterpret_cast<const char*>(fake.bytes), trailer_size);
  const Memory_file file(member + second);
  EXPECT_EQ(read_members(file, nullptr).members, (std::vector<std::string>{member, second}));
}

TEST(MemberReader, LeavesTheLastMemberWithTrailingDataToTheFileDecoder) {
  const Memory_file file(first + second + "trailing");
  const Reading reading = read_members(file, nullptr);
  EXPECT_EQ(reading.members, std::vector<std::string>{first});
  // No header follows the second member, so its end is not taken and it stays whole with the
  // trailing data.
  EXPECT_EQ(reading.rest + reading.unread, second + "trailing");
}

TEST(MemberReader, StopsAtAMemberThatWouldTakeTooMuchMemory) {
  const Memory_file file(second + third + first);
  // The third member is over this limit. The reader stops there and does not skip it, so the first
  // member behind it is not handed out either.
  const Reading found = read_members(file, nullptr, 60000);
  EXPECT_EQ(found.members, std::vector<std::string>{second});
  EXPECT_EQ(found.rest + found.unread, third + first);
  const Member_index index(file.fd(), {});
  ASSERT_EQ(index.status(), 0) << index.error_text();
  const Reading indexed = read_members(file, &index, 60000);
  EXPECT_EQ(indexed.members, std::vector<std::string>{second});
  EXPECT_EQ(indexed.rest, "");
  EXPECT_EQ(indexed.unread, second + third + first);
}

TEST(MemberReader, HandsOutTheIndexedMembersAndReadsNothing) {
  const std::string file_contents = first + third + second + "tail";
  const Memory_file file(file_contents);
  const Member_index index(file.fd(), {});
  ASSERT_EQ(index.status(), 0) << index.error_text();
  const Reading reading = read_members(file, &index);
  // The index knows where the last member ends, so here the tail does not hold that member back as
  // it does in a stream.
  EXPECT_EQ(reading.members, (std::vector<std::string>{first, third, second}));
  EXPECT_EQ(reading.rest, "");
  EXPECT_EQ(reading.unread, file_contents);
}

TEST(MemberReader, WhateverTheCutHandsOutWholeMembersAndKeepsTheRest) {
  const std::string whole = first + second + third;
  // Steps of 7 bytes start with the empty file and put the cut at many places inside the members.
  for (size_t size = 0; size <= whole.size(); size += 7) {
    const Memory_file file(whole.substr(0, size));
    const Reading reading = read_members(file, nullptr);
    std::string handed;
    for (const std::string& member : reading.members) handed += member;
    EXPECT_EQ(handed + reading.rest + reading.unread, whole.substr(0, size)) << size;
    for (size_t k = 0; k < reading.members.size(); ++k)
      EXPECT_EQ(reading.members[k], (std::vector<std::string>{first, second, third})[k]) << size;
  }
}

}  // namespace
