// Damage that the decompress procedure must catch: every single-byte change
// (a few values at every position) and every truncation of small members is
// either detected (status 2 when testing and when decompressing) or decodes
// to exactly the original data; never status 0 with other data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress.h"
#include "encoder_makers.h"
#include "memory_file.h"
#include "messages.h"
#include "program.h"
#include "test_files.h"

namespace {

constexpr uint8_t change_masks[] = {0x01, 0x10, 0x80, 0xFF};

std::string member_from(const std::string& data, const Encoder_maker& make_encoder) {
  std::string member;
  if (!compress_memory(data, uint64_t{1} << 51, make_encoder, member)) ADD_FAILURE();
  return member;
}

std::string fast_member(const std::string& data) { return member_from(data, fast_encoder_maker()); }

std::string normal_member(const std::string& data) {
  const Level_setting& level = level_settings[default_level];
  return member_from(data, normal_encoder_maker(int(level.dict_size), level.match_length_limit));
}

class Corruption_sweep {
 public:
  Corruption_sweep(const std::string& file, const std::string& data) : file(file), data(data) {}

  // Changes every byte from `first` on, one at a time, with every mask.
  void change_bytes(size_t first) {
    for (size_t pos = first; pos < file.size(); ++pos) {
      for (const uint8_t mask : change_masks) {
        damaged.put(int64_t(pos), std::string(1, char(file[pos] ^ mask)));
        judge("byte " + std::to_string(pos) + " ^ " + std::to_string(mask));
      }
      damaged.put(int64_t(pos), file.substr(pos, 1));
    }
  }

  // Cuts the file to every length from `shortest` up to one byte short.
  void truncate(size_t shortest) {
    for (size_t size = shortest; size < file.size(); ++size) {
      damaged.replace(std::string_view(file).substr(0, size));
      judge("cut to " + std::to_string(size));
    }
    damaged.replace(file);
  }

  // What went wrong, at most a few lines of it.
  const std::vector<std::string>& failures() const { return found; }
  int detected() const { return detected_count; }

 private:
  void judge(const std::string& damage) {
    const int tested = decompress_memory(damaged, nullptr);
    const int status = decompress_memory(damaged, &output);
    if (tested == 2 && status == 2) {
      ++detected_count;
      return;
    }
    if (tested == 0 && status == 0 && output.contents() == data) return;
    if (found.size() < 10)
      found.push_back(damage + ": test status " + std::to_string(tested) + ", decompress status " +
                      std::to_string(status) + ", " + std::to_string(output.contents().size()) +
                      " bytes out");
  }

  const std::string file;
  const std::string data;
  const Memory_file damaged{file};
  const Memory_file output;
  std::vector<std::string> found;
  int detected_count = 0;
};

struct Sweep_case {
  const char* name;
  std::string (*make_member)(const std::string& data);
};

class CorruptionSweep : public testing::TestWithParam<Sweep_case> {
 protected:
  void SetUp() override {
    select_program(compressor_program);
    verbosity_level = -1;
  }
  void TearDown() override { verbosity_level = 0; }
};

void expect_all_caught(const Corruption_sweep& sweep) {
  EXPECT_GT(sweep.detected(), 0);
  for (const std::string& failure : sweep.failures()) ADD_FAILURE() << failure;
}

TEST_P(CorruptionSweep, EveryChangeAndCutOfOneMember) {
  const std::string data = word_text(3000);
  Corruption_sweep sweep(GetParam().make_member(data), data);
  sweep.change_bytes(0);
  sweep.truncate(0);
  expect_all_caught(sweep);
}

// The first member decodes and is written before the damage is met.
TEST_P(CorruptionSweep, DamageInTheSecondMember) {
  const std::string first_data = word_text(2000, 3), second_data = random_bytes(500, 4);
  const std::string first = GetParam().make_member(first_data);
  Corruption_sweep sweep(first + GetParam().make_member(second_data), first_data + second_data);
  sweep.change_bytes(first.size());
  // Cut at the boundary, the file is a valid one-member file.
  sweep.truncate(first.size() + 1);
  expect_all_caught(sweep);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, CorruptionSweep,
    testing::Values(Sweep_case{"fast", fast_member}, Sweep_case{"normal", normal_member},
                    Sweep_case{"independent",
                               [](const std::string& data) { return independent_member(data, 1 << 16); }}),
    [](const testing::TestParamInfo<Sweep_case>& info) { return std::string(info.param.name); });

}  // namespace
