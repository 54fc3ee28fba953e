#include "merge_trials.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "encoder_makers.h"
#include "recovery_helpers.h"
#include "test_files.h"

namespace {

std::string member_of(int size) {
  std::string data;
  for (int i = 0; data.size() < size_t(size); ++i) data += "entry " + std::to_string(i * 7 % 1013) + "\n";
  std::string member;
  EXPECT_TRUE(compress_memory(data, uint64_t{1} << 40, normal_encoder_maker(1 << 16, 36), member));
  return member;
}

// Two copies of a member, each damaged in one of two areas.
struct Copies {
  Copies() : good(member_of(60000)) {
    areas = {{int64_t(good.size() / 4), 6}, {int64_t(good.size() * 3 / 4), 6}};
    for (size_t c = 0; c < 2; ++c) {
      std::string copy = good;
      for (int64_t k = 0; k < areas[c].size; ++k) copy[size_t(areas[c].pos + k)] ^= 0x5A;
      files.push_back(std::make_unique<Temp_file>(copy));
      fds.push_back(files.back()->open_for_reading());
    }
  }
  ~Copies() {
    for (const int fd : fds) close(fd);
  }
  Byte_range member() const { return {0, int64_t(good.size())}; }
  // The member with each area taken from the chosen copy.
  std::string with(const Variation& variation) const {
    std::string bytes = good;
    for (size_t a = 0; a < areas.size(); ++a)
      if (size_t(variation.choices[a]) == a)  // copy a is the one damaged there
        for (int64_t k = 0; k < areas[a].size; ++k) bytes[size_t(areas[a].pos + k)] ^= 0x5A;
    return bytes;
  }

  std::string good;
  std::vector<Byte_range> areas;
  std::vector<std::unique_ptr<Temp_file>> files;
  std::vector<int> fds;
};

std::vector<Variation> every_variation() {
  std::vector<Variation> all;
  for (int first = 0; first < 2; ++first)
    for (int second = 0; second < 2; ++second) all.push_back(Variation{{first, second}});
  return all;
}

// Every variation, each asked for while the others are tried ahead, has the
// outcome the file decoder gives the member holding it, and writing the good
// one leaves the intact member in the output.
TEST(ThreadedVariationTrials, OutcomesAreTheFileDecodersAndTheGoodOneIsWritten) {
  const Copies copies;
  const Temp_file output(copies.files[0]->read());
  const int outfd = open(output.path().c_str(), O_RDWR);
  for (const int threads : {2, 4}) {
    const auto trials =
        Variation_trials::create(copies.member(), copies.areas, copies.fds, outfd, threads);
    ASSERT_TRUE(trials);
    const std::vector<Variation> all = every_variation();
    for (size_t v = 0; v < all.size(); ++v) {
      const std::vector<Variation> ahead(all.begin() + long(v) + 1, all.end());
      const Variation_outcome outcome = trials->outcome(all[v], ahead);
      const Temp_file file(copies.with(all[v]));
      const int fd = file.open_for_reading();
      int64_t consumed = 0;
      const bool good = test_member_quietly(fd, int64_t(copies.good.size()), &consumed) == member_intact;
      close(fd);
      EXPECT_EQ(outcome.good, good) << v;
      EXPECT_FALSE(outcome.stopped) << v;
      if (!good) {
        EXPECT_EQ(outcome.failure_pos, consumed) << v;
      }
      const Variation intact{{1, 0}};
      EXPECT_EQ(good, all[v] == intact) << v;
    }
  }
  const auto trials = Variation_trials::create(copies.member(), copies.areas, copies.fds, outfd, 2);
  trials->write(Variation{{1, 0}}, outfd);
  close(outfd);
  EXPECT_EQ(output.read(), copies.good);
}

// The first area's bytes up to the split, that one included, come from the
// split's copy: copy 1 up to the last byte copy 0 has damaged, copy 0 after.
TEST(ThreadedVariationTrials, SplitTakesTheFirstAreaFromTwoCopies) {
  Copies copies;
  const int64_t last_damaged = copies.areas[0].end() - 1;
  copies.areas = {{copies.areas[0].pos, copies.areas[1].end() - copies.areas[0].pos}};
  const Temp_file output(copies.files[0]->read());
  const int outfd = open(output.path().c_str(), O_RDWR);
  const auto trials = Variation_trials::create(copies.member(), copies.areas, copies.fds, outfd, 3);
  ASSERT_TRUE(trials);
  const Variation short_split{{0}, 1, last_damaged - 1}, split{{0}, 1, last_damaged},
      reversed{{1}, 0, last_damaged};
  EXPECT_FALSE(trials->outcome(short_split, {split, reversed}).good);
  EXPECT_TRUE(trials->outcome(split, {reversed}).good);
  EXPECT_FALSE(trials->outcome(reversed, {}).good);
  close(outfd);
}

// An area in the header, or a single worker, leaves the trials to the caller.
TEST(ThreadedVariationTrials, NoneForAHeaderAreaOrOneThread) {
  const Copies copies;
  const Temp_file output(copies.files[0]->read());
  const int outfd = open(output.path().c_str(), O_RDWR);
  EXPECT_FALSE(Variation_trials::create(copies.member(), copies.areas, copies.fds, outfd, 1));
  std::vector<Byte_range> in_header = copies.areas;
  in_header.insert(in_header.begin(), Byte_range{2, 1});
  EXPECT_FALSE(Variation_trials::create(copies.member(), in_header, copies.fds, outfd, 4));
  close(outfd);
}

}  // namespace
