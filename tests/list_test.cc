/*
 * Runs the list command on small files built from three index-only members and compares its
 * output, error text and exit status exactly. The fixture gives each test a temporary working
 * directory with three ready files, and its helpers call run_list with the standard streams
 * captured. Verbosity and the selected program are global state that the tests change and TearDown
 * puts back. The expected strings are compared byte for byte, so a change of one column width
 * breaks many of them.
 */
#include "list.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messages.h"
#include "program.h"
#include "test_files.h"

namespace {

// Members of 46, 56 and 36 bytes holding 100, 5000 and 0 bytes of data.
const std::string m1 = index_only_member(100, 20);
// The second argument is the length of the stream between header and trailer, which add 26 bytes:
// 30 + 26 gives the 56 byte member.
const std::string m2 = index_only_member(5000, 30);
const std::string m3 = index_only_member(0, 10);

// What one run leaves behind: the exit status and the captured text of both output streams.
struct List_run {
  int status;
  std::string out;
  std::string err;
};

// Each test runs in a directory of its own, so the listed names are short.
class ListTest : public testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so it gets the string's own buffer. The old
  // directory is saved before chdir, since TearDown needs it to go back.
  void SetUp() override {
    std::string pattern = testing::TempDir() + "qorv_list_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    ASSERT_NE(getcwd(old_directory, sizeof old_directory), nullptr);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    put("one.qv", m1);
    put("three.qv", m1 + m2 + m3);
    put("empty.qv", m3);
  }
  // The files were made under relative names, so they are removed before leaving the directory,
  // and rmdir works only once it is empty. The two globals are reset because they outlive the
  // fixture and would change the messages of later tests.
  void TearDown() override {
    for (const std::string& name : made) std::remove(name.c_str());
    EXPECT_EQ(chdir(old_directory), 0);
    rmdir(directory.c_str());
    verbosity_level = 0;
    select_program(compressor_program);
  }

  // The temporary stream is closed at the end of its statement, so the contents are in the file
  // before a test lists it. The name is kept for TearDown.
  void put(const std::string& name, const std::string& contents) {
    std::ofstream(name, std::ios::binary) << contents;
    made.push_back(name);
  }

  // Leaves verbosity_level set after the run. Both captures are ended before returning, because
  // Google Test allows one capture per stream at a time.
  static List_run list(const std::vector<std::string>& names, int verbosity, bool ignore_errors = false,
                  bool ignore_trailing = true) {
    verbosity_level = verbosity;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_list(names, {.ignore_errors = ignore_errors, .ignore_trailing = ignore_trailing});
    std::string err = testing::internal::GetCapturedStderr();
    return {status, testing::internal::GetCapturedStdout(), err};
  }

  // Lists with standard input redirected from `fd`, which run_list closes.
  static List_run list_stdin(int fd, const std::vector<std::string>& names) {
    // The duplicate keeps the real standard input alive while descriptor 0 points at `fd`. The
    // second dup2 makes descriptor 0 valid again after run_list has closed it.
    const int saved = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    close(fd);
    const List_run run = list(names, 0);
    dup2(saved, STDIN_FILENO);
    close(saved);
    return run;
  }

  std::string directory;
  char old_directory[4096] = {};
  std::vector<std::string> made;
};

const char* const header = "   uncompressed      compressed   saved  name\n";
const char* const verbose_header = "   dict   memb  trail    uncompressed      compressed   saved  name\n";
const char* const table_header =
    " member      data_pos       data_size      member_pos     member_size\n";

// The saved column is 100 - 100 * compressed / uncompressed: 46 of 100 gives 54.00%, and 138 of
// 100 gives -38.00%. With no data the division has no result and -INF is printed. The largest
// 64-bit value has 20 digits and pushes past its 15 character column instead of being cut.
TEST(ListRow, SavedColumn) {
  struct Case {
    uint64_t uncompressed, compressed;
    const char* line;
  };
  const Case cases[] = {
      {100, 46, "            100              46  54.00%  f\n"},
      {0, 36, "              0              36   -INF%  f\n"},
      {100, 138, "            100             138 -38.00%  f\n"},
      {3, 2, "              3               2  33.33%  f\n"},
      {18446744073709551615ull, 1, "18446744073709551615               1 100.00%  f\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    print_list_row(c.uncompressed, c.compressed, "f");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST_F(ListTest, OneFileAtEachVerbosity) {
  const std::string row = "            100              46  54.00%  one.qv\n";
  EXPECT_EQ(list({"one.qv"}, 0).out, header + row);
  EXPECT_EQ(list({"one.qv"}, 1).out, verbose_header + ("  64 KiB     1      0 " + row));
  // A single member gets no table.
  EXPECT_EQ(list({"one.qv"}, 2).out, verbose_header + ("  64 KiB     1      0 " + row));
  // Verbosity -1 silences the error message as well as the listing, so the status is the one sign
  // of the missing file.
  const List_run quiet = list({"one.qv", "missing.qv"}, -1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.status, 1);
}

TEST_F(ListTest, EmptyDataAndTotals) {
  // A file named twice is counted twice: 36 + 36 gives the 72 in the totals.
  const List_run run = list({"empty.qv", "empty.qv"}, 0);
  EXPECT_EQ(run.out, std::string(header) +
                         "              0              36   -INF%  empty.qv\n"
                         "              0              36   -INF%  empty.qv\n"
                         "              0              72   -INF%  (totals)\n");
  EXPECT_EQ(run.status, 0);

  // A file's row sums its members, 46 + 56 + 36 = 138, and the totals sum the rows, 138 + 46 =
  // 184.
  EXPECT_EQ(list({"one.qv", "three.qv"}, 0).out,
            std::string(header) +
                "            100              46  54.00%  one.qv\n"
                "           5100             138  97.29%  three.qv\n"
                "           5200             184  96.46%  (totals)\n");
}

TEST_F(ListTest, VerboseColumnsAndTrailingData) {
  put("trail.qv", m1 + m2 + "some trailing text\n");
  // The trailing text is 19 bytes long. It shows in its own column and stays out of the compressed
  // size, which is 46 + 56 = 102. The totals row leaves the first three columns blank.
  EXPECT_EQ(list({"trail.qv", "one.qv"}, 1).out,
            std::string(verbose_header) +
                "  64 KiB     2     19            5100             102  98.00%  trail.qv\n"
                "  64 KiB     1      0             100              46  54.00%  one.qv\n"
                "                                 5200             148  97.15%  (totals)\n");
}

TEST_F(ListTest, MemberTableRepeatsTheHeader) {
  // Each position is the sum of the sizes above it: the third member starts at 100 + 5000 in the
  // data and at 46 + 56 in the file. After a table the column header is printed again for the next
  // file's row.
  EXPECT_EQ(list({"three.qv", "one.qv"}, 2).out,
            std::string(verbose_header) +
                "  64 KiB     3      0            5100             138  97.29%  three.qv\n" +
                table_header +
                "    1               0             100               0              46\n"
                "    2             100            5000              46              56\n"
                "    3            5100               0             102              36\n" +
                verbose_header +
                "  64 KiB     1      0             100              46  54.00%  one.qv\n"
                "                                 5200             184  96.46%  (totals)\n");
}

TEST_F(ListTest, DamagedMiddleMemberWithIgnoreErrors) {
  std::string damaged = m1 + m2 + m3;
  damaged[46 + 56 - 2] = '\x7F';  // the middle member's size now points before the file
  put("damaged.qv", damaged);
  // Selecting the recovery program changes the name that starts the error message.
  select_program(recovery_program);
  const List_run strict = list({"damaged.qv"}, 2);
  EXPECT_EQ(strict.out, "");
  // Position 82 is where the middle member's 20 byte trailer starts: 46 + 56 - 20.
  EXPECT_EQ(strict.err, "qorvfix: damaged.qv: Bad trailer at pos 82\n");
  EXPECT_EQ(strict.status, 2);

  // The damaged member turns into a gap of 56 bytes. The gap is left out of the member count and
  // has no data, but its bytes stay in the compressed size (138) and it takes a number, so the
  // last member is still number 3.
  const List_run run = list({"damaged.qv"}, 2, true);
  EXPECT_EQ(run.out,
            std::string(verbose_header) +
                "  64 KiB     2      0             100             138 -38.00%  damaged.qv\n" +
                table_header +
                "    1               0             100               0              46\n"
                "  gap               -               -              46              56\n"
                "    3             100               0             102              36\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(ListTest, FailedFilesAreSkippedAndCounted) {
  put("trail.qv", m1 + "some trailing text\n");
  // The last argument forbids trailing data, so trail.qv fails after missing.qv did. The totals
  // add up the good files alone, 46 + 36 = 82, and the final status stays 2 although a good file
  // comes last.
  const List_run run = list({"missing.qv", "one.qv", "trail.qv", "empty.qv"}, 0, false, false);
  EXPECT_EQ(run.out, std::string(header) +
                         "            100              46  54.00%  one.qv\n"
                         "              0              36   -INF%  empty.qv\n"
                         "            100              82  18.00%  (totals)\n");
  EXPECT_EQ(run.err, "qorv: missing.qv: Can't open input file: " + std::string(std::strerror(ENOENT)) +
                         "\nqorv: trail.qv: Trailing data not allowed.\n");
  EXPECT_EQ(run.status, 2);

  // With the only good file after a failure, the header still comes first
  // and no totals follow.
  const List_run single = list({"trail.qv", "one.qv"}, 0, false, false);
  EXPECT_EQ(single.out, std::string(header) + "            100              46  54.00%  one.qv\n");
  EXPECT_EQ(single.status, 2);

  // No names at all is a success, not an error.
  EXPECT_EQ(list({}, 0).status, 0);
}

TEST_F(ListTest, StandardInput) {
  // Standard input can be listed once: the second "-" adds no row and no error, and the totals
  // stay at 5100 + 100.
  const List_run run = list_stdin(open("three.qv", O_RDONLY), {"-", "one.qv", "-"});
  EXPECT_EQ(run.out, std::string(header) +
                         "           5100             138  97.29%  (stdin)\n"
                         "            100              46  54.00%  one.qv\n"
                         "           5200             184  96.46%  (totals)\n");
  EXPECT_EQ(run.status, 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closing the write end first means a reader would see the end of input at once instead of
  // waiting. The listing fails earlier, because a pipe cannot seek, and no header is printed when
  // no file could be listed.
  close(fds[1]);
  const List_run piped = list_stdin(fds[0], {"-"});
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "qorv: (stdin): Input file is not seekable: " +
                           std::string(std::strerror(ESPIPE)) + "\n");
  EXPECT_EQ(piped.status, 1);
}

}  // namespace
