/*
 * Checks how output names are built and numbered, and how a run goes from one volume to the next.
 * The functions share the globals output_path, output_fd and output_incomplete, so a test sets the
 * path before a call and reads the globals after it. The file tests work in a fresh directory:
 * start_volume creates and fills the current volume, open_next_volume ends it and opens its
 * successor, and finish_volume ends that one.
 */
#include "volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_io.h"
#include "file_run.h"
#include "messages.h"

namespace {

// Arguments for one call of set_compressed_output_path and the path it must leave in output_path.
// With volumes set, the number and ending are added even to a name that has an ending, as
// out.qv00001.qv shows.
struct Name_case {
  const char* base;
  bool force_extension;
  bool volumes;
  const char* expected;
};

TEST(CompressedOutputPath, Names) {
  const Name_case cases[] = {
      {"data", true, false, "data.qv"},
      {"data.tar", true, false, "data.tar.qv"},
      {"data.qv", true, false, "data.qv.qv"},    // --recompress
      {"data.tqv", true, false, "data.tqv.qv"},  // --recompress
      {"data", true, true, "data00001.qv"},
      // --output names standard input's output.
      {"out", false, false, "out.qv"},
      {"out.qv", false, false, "out.qv"},
      {"out.tqv", false, false, "out.tqv"},
      {".qv", false, false, ".qv.qv"},  // only the ending is no ending
      {"out.QV", false, false, "out.QV.qv"},
      {"out.qv", false, true, "out.qv00001.qv"},
  };
  for (const Name_case& c : cases) {
    set_compressed_output_path(c.base, c.force_extension, c.volumes);
    EXPECT_EQ(output_path, c.expected) << c.base;
  }
}

// Nines carry to the left within the number, so a09999.qv becomes a10000.qv. The digits may be the
// whole name before the ending, and digits in a directory name stay as they are.
TEST(AdvanceVolumePath, StepsTheFiveDigitsBeforeTheEnding) {
  const std::pair<const char*, const char*> steps[] = {
      {"a00001.qv", "a00002.qv"}, {"a00009.qv", "a00010.qv"}, {"a09999.qv", "a10000.qv"},
      {"a99998.qv", "a99999.qv"}, {"00041.qv", "00042.qv"},
      {"dir9/a00019.qv", "dir9/a00020.qv"},
  };
  for (const auto& [before, after] : steps) {
    output_path = before;
    EXPECT_TRUE(advance_volume_path()) << before;
    EXPECT_EQ(output_path, after);
  }
}

// In 199999.qv the last five digits are the number, so it is used up and the leading 1 is not
// raised to give 200000.qv.
TEST(AdvanceVolumePath, StopsAfter99999) {
  // The carry never reaches a sixth place, and a name too short for five
  // digits has no number.
  for (const char* name : {"a99999.qv", "199999.qv", "99999.qv", "9999.qv", ".qv"}) {
    output_path = name;
    EXPECT_FALSE(advance_volume_path()) << name;
  }
}

// A directory for volume files, removed with everything in it.
class VolumeFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the name must be a writable array.
    char name[] = "/tmp/qorv_volumes_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory = name;
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  // Starts writing volume `name` as the run does.
  void start_volume(const std::string& name) {
    output_path = directory + "/" + name;
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(create_output_file({.default_perms = true}));
    ASSERT_EQ(write(output_fd, "first", 5), 5);
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(directory + "/" + name);
  }
  std::string contents(const std::string& name) const {
    // A missing file reads as an empty string here, so a test for absence needs exists().
    std::ifstream in(directory + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Ends the volume being written as a finished run does.
  void finish_volume(const std::string& text) {
    ASSERT_EQ(write(output_fd, text.data(), text.size()), ssize_t(text.size()));
    finish_output_file(nullptr);
  }

  std::string directory;
  Input standard_input;
  Name_printer printer;
};

TEST_F(VolumeFiles, NextVolumeIsCreated) {
  start_volume("v00009.qv");
  ASSERT_TRUE(open_next_volume(standard_input, false, printer));
  EXPECT_EQ(output_path, directory + "/v00010.qv");
  EXPECT_TRUE(output_incomplete);
  finish_volume("second");
  EXPECT_EQ(contents("v00009.qv"), "first");
  EXPECT_EQ(contents("v00010.qv"), "second");
}

TEST_F(VolumeFiles, FinishedVolumeGetsTheInputsAttributes) {
  Input named;
  named.name = "input";
  ASSERT_EQ(stat(directory.c_str(), &named.st), 0);
  // The directory supplies a real owner and group, but its mode has to be replaced because it
  // marks a directory.
  named.st.st_mode = S_IFREG | 0640;
  named.st.st_mtime = 1'000'000'000;
  start_volume("v00001.qv");
  ASSERT_TRUE(open_next_volume(named, false, printer));
  struct stat finished {};
  ASSERT_EQ(stat((directory + "/v00001.qv").c_str(), &finished), 0);
  // The mask drops the file type bits: 0100640 & 07777 is 0640.
  EXPECT_EQ(finished.st_mode & 07777, 0640u);
  EXPECT_EQ(finished.st_mtime, 1'000'000'000);
  finish_volume("");
}

TEST_F(VolumeFiles, TooManyVolumes) {
  start_volume("v99999.qv");
  printer.begin_file("input");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_next_volume(standard_input, false, printer));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  input: Too many volume files.\n");
  // The finished volume stays; there is nothing left to delete.
  EXPECT_FALSE(output_incomplete);
  EXPECT_EQ(contents("v99999.qv"), "first");
  // The number must not wrap around from 99999 to 00000.
  EXPECT_FALSE(exists("v00000.qv"));
}

TEST_F(VolumeFiles, ExistingNextVolumeIsKept) {
  std::ofstream(directory + "/v00002.qv") << "older";
  start_volume("v00001.qv");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_next_volume(standard_input, false, printer));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qorv: Output file '" + directory + "/v00002.qv' already exists, skipping.\n");
  // False means no output is left to delete, so the older file is not taken for an unfinished
  // volume.
  EXPECT_FALSE(output_incomplete);
  EXPECT_EQ(contents("v00001.qv"), "first");
  EXPECT_EQ(contents("v00002.qv"), "older");
}

TEST_F(VolumeFiles, ExistingNextVolumeIsReplacedWithForce) {
  std::ofstream(directory + "/v00002.qv") << "older";
  start_volume("v00001.qv");
  // The second argument permits replacing an existing file; with false the same call fails, as in
  // the test above.
  ASSERT_TRUE(open_next_volume(standard_input, true, printer));
  finish_volume("second");
  EXPECT_EQ(contents("v00002.qv"), "second");
}

}  // namespace
