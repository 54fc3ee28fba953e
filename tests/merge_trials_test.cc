#include "merge_trials.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// Two copies of a member with `area_count` areas, copy 0 damaged in the
// even ones, copy 1 in the odd ones.
struct Copies {
  explicit Copies(int area_count = 2) : good(member_of(60000)) {
    for (int a = 0; a < area_count; ++a)
      areas.push_back({int64_t(good.size()) * (2 * a + 1) / (2 * area_count), 6});
    for (size_t c = 0; c < 2; ++c) {
      std::string copy = good;
      for (size_t a = c; a < areas.size(); a += 2)
        for (int64_t k = 0; k < areas[a].size; ++k) copy[size_t(areas[a].pos + k)] ^= 0x5A;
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
      if (size_t(variation.choices[a]) == a % 2)  // the copy damaged there
        for (int64_t k = 0; k < areas[a].size; ++k) bytes[size_t(areas[a].pos + k)] ^= 0x5A;
    return bytes;
  }
  // Whether the variation's outcome is the one the file decoder gives the
  // member holding it.
  bool outcome_is_the_file_decoders(const Variation& variation, const Variation_outcome& outcome) const {
    const Temp_file file(with(variation));
    const int fd = file.open_for_reading();
    int64_t consumed = 0;
    const bool good = test_member_quietly(fd, int64_t(this->good.size()), &consumed) == member_intact;
    close(fd);
    return !outcome.stopped && outcome.good == good && (good || outcome.failure_pos == consumed);
  }

  std::string good;
  std::vector<Byte_range> areas;
  std::vector<std::unique_ptr<Temp_file>> files;
  std::vector<int> fds;
};

std::vector<Variation> every_variation(size_t area_count) {
  std::vector<Variation> all;
  for (int bits = 0; bits < 1 << area_count; ++bits) {
    Variation variation;
    for (size_t a = 0; a < area_count; ++a) variation.choices.push_back(bits >> (area_count - 1 - a) & 1);
    all.push_back(variation);
  }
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
    const std::vector<Variation> all = every_variation(2);
    for (size_t v = 0; v < all.size(); ++v) {
      const std::vector<Variation> ahead(all.begin() + long(v) + 1, all.end());
      const Variation_outcome outcome = trials->outcome(all[v], ahead);
      EXPECT_TRUE(copies.outcome_is_the_file_decoders(all[v], outcome)) << v;
      const Variation intact{{1, 0}};
      EXPECT_EQ(outcome.good, all[v] == intact) << v;
    }
  }
  const auto trials = Variation_trials::create(copies.member(), copies.areas, copies.fds, outfd, 2);
  trials->write(Variation{{1, 0}}, outfd);
  close(outfd);
  EXPECT_EQ(output.read(), copies.good);
}

// A try starts from the tester an earlier try left before an area when the
// choices before that area are alike: asked for one by one, each try finds
// the testers of those before it, in every order, and the outcomes stay the
// file decoder's.
TEST(ThreadedVariationTrials, TriesFromAnEarlierTrysStopBeforeAnArea) {
  const Copies copies(4);
  const Temp_file output(copies.files[0]->read());
  const int outfd = open(output.path().c_str(), O_RDWR);
  std::vector<Variation> all = every_variation(4);
  const Variation intact{{1, 0, 1, 0}};
  for (const bool reversed : {false, true}) {
    if (reversed) std::reverse(all.begin(), all.end());
    const auto trials = Variation_trials::create(copies.member(), copies.areas, copies.fds, outfd, 2);
    ASSERT_TRUE(trials);
    for (const Variation& variation : all) {
      const Variation_outcome outcome = trials->outcome(variation, {});
      EXPECT_TRUE(copies.outcome_is_the_file_decoders(variation, outcome));
      EXPECT_EQ(outcome.good, variation == intact);
    }
  }
  close(outfd);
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
