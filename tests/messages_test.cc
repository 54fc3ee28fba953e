/*
 * Checks the exact text the message functions write to standard error, and when they keep silent.
 * The functions depend on process-wide state: the verbosity level, the selected program and the
 * name it was invoked as. The Messages fixture sets the invoked name before each test and puts the
 * other two back afterwards, so tests may change them freely. Most tests run an action under
 * captured_stderr and compare its whole output, while functions that end the process are run as
 * death tests.
 */
#include "messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "program.h"

namespace {

// The action must return normally: if it exited, the capture would never be collected.
std::string captured_stderr(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

class Messages : public testing::Test {
 protected:
  void SetUp() override { invoked_as = "./qorv"; }
  // Runs after a failed assertion too, so a changed verbosity or program does not leak into the
  // next test.
  void TearDown() override {
    verbosity_level = 0;
    select_program(compressor_program);
  }
};

TEST_F(Messages, ThreeFormsAtEachVerbosity) {
  // The wording of the error text depends on the platform, so it is taken from the library instead
  // of being written out.
  const std::string enoent = std::strerror(ENOENT);
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string expected;  // at verbosity 0 and above; nothing below
  };
  Name_printer printer;
  // Width 7 is the length of "(stdin)", the name shown for "-". "a.qv" is 3 shorter and so gets 4
  // blanks after its colon instead of 1.
  printer.set_name_width(7);
  const Case cases[] = {
      {"program", [] { report_error("Bad thing.", 0, false); }, "qorv: Bad thing.\n"},
      {"program with errno", [] { report_error("Read error", ENOENT, false); },
       "qorv: Read error: " + enoent + "\n"},
      {"program with hint", [] { report_error("Bad option.", 0, true); },
       "qorv: Bad option.\nTry './qorv --help' for more information.\n"},
      {"hint alone", [] { report_error("", 0, true); },
       "Try './qorv --help' for more information.\n"},
      {"file", [] { report_file_error("a.qv", "Can't open input file", ENOENT); },
       "qorv: a.qv: Can't open input file: " + enoent + "\n"},
      {"file without errno", [] { report_file_error("a.qv", "Not in qorv format."); },
       "qorv: a.qv: Not in qorv format.\n"},
      {"announced twice",
       [&] {
         printer.begin_file("a.qv");
         printer.announce("first");
         printer.announce("second");
       },
       "  a.qv:    first\nsecond\n"},
      {"announced after rearm",
       [&] {
         printer.begin_file("-");
         printer.announce("first");
         printer.rearm();
         printer.announce(nullptr);
         printer.announce("second");
       },
       "  (stdin): first\n  (stdin): second\n"},
  };
  // The actions run again at each level with one shared printer. That works because begin_file
  // makes the name due again, whatever the previous round printed.
  for (const int verbosity : {-1, 0, 1, 4}) {
    verbosity_level = verbosity;
    for (const Case& c : cases)
      EXPECT_EQ(captured_stderr(c.action), verbosity >= 0 ? c.expected : "")
          << c.name << " at verbosity " << verbosity;
  }
}

// The line appears even at verbosity -1, so a caller that wants silence must test the level
// itself.
TEST_F(Messages, FileFormLineHasNoVerbosityTestOfItsOwn) {
  verbosity_level = -1;
  EXPECT_EQ(captured_stderr([] { print_file_error_line("f", "msg"); }), "qorv: f: msg\n");
}

TEST_F(Messages, ToolNameFollowsProgram) {
  select_program(recovery_program);
  EXPECT_EQ(captured_stderr([] { report_error("x"); }), "qorvfix: x\n");
}

TEST_F(Messages, NamesArePaddedToTheWidth) {
  Name_printer printer;
  // "a.qv" is padded by one blank to 5 characters. "longer.qv" exceeds the width and is neither
  // cut nor padded, but keeps the blank after the colon.
  printer.set_name_width(5);
  const std::string out = captured_stderr([&] {
    for (const char* name : {"a.qv", "bb.qv", "longer.qv"}) {
      printer.begin_file(name);
      printer.announce("done");
    }
  });
  EXPECT_EQ(out, "  a.qv:  done\n  bb.qv: done\n  longer.qv: done\n");
}

TEST_F(Messages, FailuresExitWithTheirStatus) {
  // Each statement runs in a child process, so its exit does not end the test run.
  EXPECT_EXIT(fail_internal("broken"), testing::ExitedWithCode(3), "qorv: internal error: broken");
  EXPECT_EXIT(fail_second_operation(), testing::ExitedWithCode(1),
              "qorv: Only one operation can be specified.\nTry './qorv --help'");
  verbosity_level = -1;
  // Low verbosity silences the message but must not change the exit status.
  EXPECT_EXIT(fail_internal("broken"), testing::ExitedWithCode(3), "^$");
}

// A larger unit is used when the number divides evenly or has more than four digits. So 4096
// becomes 4 KiB and 5000 stays in bytes, while 10000 becomes 9 KiB, rounded down from 9.77.
TEST(MessageTexts, DictionarySizeText) {
  struct Case {
    unsigned size;
    const char* text;
  };
  const Case cases[] = {
      {0, "     0 B"},         {4096, "   4 KiB"},  {8u << 20, "   8 MiB"},
      {1536u << 10, "1536 KiB"}, {100000, "  97 KiB"}, {10000, "   9 KiB"},
      {9999, "  9999 B"},    {5000, "  5000 B"},  {512u << 20, " 512 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(dictionary_size_text(c.size), c.text) << c.size;
    EXPECT_EQ(std::strlen(dictionary_size_text(c.size)), 8u);
  }
  EXPECT_STREQ(version_unsupported_text(2), "Version 2 member format not supported.");
}

}  // namespace
