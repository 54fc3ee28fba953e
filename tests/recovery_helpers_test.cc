/*
 * Runs the recovery program's helpers on small temporary files, and on a few descriptors that fail
 * on demand, then compares results, error texts and errno with exact expectations. For the tables
 * of cases, a helper opens the files, captures stderr around the one call under test and returns
 * the outcome in a struct, which the test checks field by field. The selected program and
 * verbosity_level are global state that the fixture puts back. A capture of stderr must be ended
 * before the next one starts, as gtest allows one at a time.
 */
#include "recovery_helpers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"
#include "member_format.h"
#include "messages.h"
#include "program.h"
#include "test_files.h"

namespace {

// The expected messages begin with "qorvfix: ", so the recovery program is selected before a test
// body runs. TearDown also runs after a fatal assertion, so a verbosity raised in one test doesn't
// leak into the next.
class RecoveryHelpers : public testing::Test {
 protected:
  void SetUp() override { select_program(recovery_program); }
  void TearDown() override {
    verbosity_level = 0;
    select_program(compressor_program);
  }
};

struct Member_test {
  int result;
  // Keeps the -1 that test_file puts there if the member test doesn't write it, as for an intact
  // member.
  int64_t failure_pos;
  std::string messages;
};

// member_size plays the part of the size an index gives and needn't be the length of contents:
// when the member is stored twice, it covers the first copy alone.
Member_test test_file(const std::string& contents, int64_t member_size) {
  const Temp_file file(contents);
  const int fd = file.open_for_reading();
  Member_test test{-1, -1, ""};
  testing::internal::CaptureStderr();
  test.result = test_member_quietly(fd, member_size, &test.failure_pos);
  test.messages = testing::internal::GetCapturedStderr();
  close(fd);
  return test;
}

TEST_F(RecoveryHelpers, MemberTestVerdicts) {
  const std::string member = independent_member(word_text(5000), 1 << 16);
  const int64_t size = int64_t(member.size());
  std::string corrupted = member;
  const int64_t corrupted_pos = size / 2;
  // XOR with a nonzero value is sure to change the byte, whatever it was.
  corrupted[size_t(corrupted_pos)] ^= 0x42;
  const std::string lone_header = member.substr(0, header_size);
  std::string bad_dict = member;
  bad_dict[5] = 0x1E;  // 1 GiB
  struct Case {
    const char* name;
    // A reference will do even for a row given a temporary such as member + member, because brace
    // initialisation of an aggregate extends the temporary's life to that of the array. If Case
    // had a constructor, the reference would dangle.
    const std::string& contents;
    int64_t member_size;
    int result;
    int64_t failure_pos;  // -1: not written; -2: at or after the corrupted byte
  } cases[] = {
      {"intact", member, size, member_intact, -1},
      {"intact, followed by more", member + member, size, member_intact, -1},
      {"another size", member + "x", size + 1, member_other_size, size},
      {"corrupted stream", corrupted, size, member_damaged, -2},
      {"a lone header", lone_header, header_size, member_damaged, header_size},
      {"a short header", member.substr(0, 4), 4, member_damaged, 4},
      {"bad dictionary size", bad_dict, size, member_damaged, header_size},
  };
  for (const Case& c : cases) {
    // Messages would show at this verbosity, were they not suppressed.
    verbosity_level = 4;
    const Member_test test = test_file(c.contents, c.member_size);
    EXPECT_EQ(test.result, c.result) << c.name;
    // A changed byte may first decode to wrong symbols and be noticed further on, so the exact
    // position isn't fixed; it just can't come before the change.
    if (c.failure_pos == -2)
      EXPECT_GE(test.failure_pos, corrupted_pos) << c.name;
    else
      EXPECT_EQ(test.failure_pos, c.failure_pos) << c.name;
    EXPECT_EQ(test.messages, "") << c.name;
    // The level is set anew for each row, so this shows that this very call restored it.
    EXPECT_EQ(verbosity_level, 4) << c.name;
  }
}

// A file cut after it was indexed ends before the member the index gave:
// what is missing is not damage, and the test says so as an error.
TEST_F(RecoveryHelpers, MemberTestOfACutFileReportsTheEnd) {
  const std::string member = independent_member(word_text(5000), 1 << 16);
  const int64_t size = int64_t(member.size());
  // The size passed below stays that of the whole member. That is the difference from the short
  // header among the verdicts: 4 bytes with a size of 4 are a damaged member, but 4 bytes with the
  // full size are a file that ends too early.
  for (const int64_t kept : {int64_t(0), int64_t(4), int64_t(header_size), size / 2, size - 1}) {
    const Temp_file file(member.substr(0, size_t(kept)));
    const int fd = file.open_for_reading();
    try {
      test_member_quietly(fd, size);
      // Unlike FAIL, this doesn't return, so the descriptor is still closed and the other lengths
      // are still tried.
      ADD_FAILURE() << kept << " bytes: no error thrown";
    } catch (const Error& error) {
      EXPECT_STREQ(error.message, "Input file ends unexpectedly.") << kept;
      // Zero tells the caller that the file simply ended and no system call failed; a real read
      // error leaves its own code, such as EIO.
      EXPECT_EQ(errno, 0) << kept;
    }
    close(fd);
  }
}

// The kernel reads the process's own memory through /proc/self/mem and fails
// with EIO at an address with nothing mapped: a file whose first reads
// succeed and whose later one fails.
class Failing_source {
 public:
  // On any failure fd is left at -1, which the test takes as a reason to skip.
  explicit Failing_source(const std::string& head) {
    const long page = sysconf(_SC_PAGESIZE);
    // Rounding down loses less than one page of the two added, so the head always fits. With
    // 4096-byte pages and a head of 20000 bytes, 28192 becomes 24576, and the head starts 4576
    // bytes into the mapping.
    mapped_size = size_t(page) * 2 + head.size();
    mapped_size -= mapped_size % size_t(page);
    // One page more than needed is mapped and then given back, which leaves a hole right after the
    // head instead of whatever the kernel had placed there.
    void* region = mmap(nullptr, mapped_size + size_t(page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return;
    base = static_cast<uint8_t*>(region);
    munmap(base + mapped_size, size_t(page));
    // The head ends where the mapping does.
    start = base + mapped_size - head.size();
    std::memcpy(start, head.data(), head.size());
    fd = open("/proc/self/mem", O_RDONLY);
    // In /proc/self/mem the file offset is the virtual address, so reading starts at the head's
    // first byte.
    if (fd >= 0 && lseek(fd, off_t(reinterpret_cast<uintptr_t>(start)), SEEK_SET) < 0) {
      close(fd);
      fd = -1;
    }
  }
  // The extra page was unmapped by the constructor, so mapped_size covers all that is left.
  ~Failing_source() {
    if (fd >= 0) close(fd);
    if (base != nullptr) munmap(base, mapped_size);
  }
  // A copy would close the descriptor and unmap the region a second time.
  Failing_source(const Failing_source&) = delete;
  Failing_source& operator=(const Failing_source&) = delete;

  int fd = -1;

 private:
  uint8_t* base = nullptr;
  uint8_t* start = nullptr;
  size_t mapped_size = 0;
};

TEST_F(RecoveryHelpers, ReadErrorInMemberTestRestoresVerbosity) {
  // Random bytes hardly compress, so the member stays much longer than the 20000 bytes served
  // below.
  const std::string member = independent_member(random_bytes(60000), 1 << 16);
  // More than the decoder's first read, less than the member.
  Failing_source source(member.substr(0, 20000));
  if (source.fd < 0) GTEST_SKIP() << "no readable /proc/self/mem";
  verbosity_level = 2;
  try {
    test_member_quietly(source.fd, int64_t(member.size()));
    FAIL() << "no error thrown";
  } catch (const Error& error) {
    EXPECT_STREQ(error.message, "Read error");
    EXPECT_EQ(errno, EIO);
  }
  // The level must be restored when an exception leaves the member test, not just on a normal
  // return.
  EXPECT_EQ(verbosity_level, 2);
}

struct Copy {
  bool ok;
  std::string copied;
  std::string messages;
};

// A size of -1 copies up to the end of the input. The skip is made by seeking, to show that
// copying starts at the descriptor's current position.
Copy copy_file(const std::string& contents, int64_t size, int64_t skip = 0) {
  const Temp_file in(contents), out;
  const int infd = in.open_for_reading();
  const int outfd = out.open_for_writing();
  lseek(infd, skip, SEEK_SET);
  Copy copy;
  testing::internal::CaptureStderr();
  copy.ok = copy_descriptor(infd, outfd, size);
  copy.messages = testing::internal::GetCapturedStderr();
  close(infd);
  close(outfd);
  copy.copied = out.read();
  return copy;
}

TEST_F(RecoveryHelpers, CopyCounts) {
  const std::string data = random_bytes(200000);  // several buffers' worth
  // No name appears here because copy_file passes no texts.
  const std::string ends = "qorvfix: Input file ends unexpectedly.\n";
  struct Case {
    const char* name;
    const std::string contents;
    int64_t size;
    int64_t skip;
    bool ok;
    std::string copied;
    std::string messages;
  } cases[] = {
      {"a count", data, 70000, 0, true, data.substr(0, 70000), ""},
      {"from the current position", data, 10, 65536, true, data.substr(65536, 10), ""},
      {"size 0", data, 0, 0, true, "", ""},
      {"to the end", data, -1, 5, true, data.substr(5), ""},
      {"to the end of nothing", "", -1, 0, true, "", ""},
      {"exactly to the end", data, 200000, 0, true, data, ""},
      {"past the end", data, 200001, 0, false, data, ends},
      {"past the end of nothing", "", 1, 0, false, "", ends},
  };
  // A count past the end fails, yet what was there is still copied: asked for 200001 bytes, the
  // call writes all 200000 before it reports the end.
  for (const Case& c : cases) {
    const Copy copy = copy_file(c.contents, c.size, c.skip);
    EXPECT_EQ(copy.ok, c.ok) << c.name;
    EXPECT_EQ(copy.copied, c.copied) << c.name;
    EXPECT_EQ(copy.messages, c.messages) << c.name;
  }
}

TEST_F(RecoveryHelpers, CopyFailures) {
  const Temp_file in(random_bytes(100));
  int infd = in.open_for_reading();
  // This device opens normally, but writing to it fails with ENOSPC.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(copy_descriptor(infd, full, -1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("qorvfix: Error writing output file: ") + std::strerror(ENOSPC) + "\n");
  close(infd);
  // A directory can be opened for reading, but read fails on it with EISDIR. The output is still
  // the full device, so the message also shows that the read failed first.
  infd = open("/tmp", O_RDONLY | O_DIRECTORY);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(copy_descriptor(infd, full, 10));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("qorvfix: Error reading input file: ") + std::strerror(EISDIR) + "\n");
  close(infd);
  close(full);
}

// With texts, the messages name the file and call a failed write their way;
// errno stays that of the failure for the caller's advice.
TEST_F(RecoveryHelpers, CopyFailuresInTheirTexts) {
  const Temp_file in(random_bytes(100)), out;
  const int infd = in.open_for_reading();
  const int outfd = out.open_for_writing();
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Copy_texts texts{.name = "f.qv", .write_failure = "Can't write a copy"};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(copy_descriptor(infd, full, 50, texts));
  // Saved at once, since the next call can change errno.
  const int write_errno = errno;
  EXPECT_FALSE(copy_descriptor(infd, outfd, 51, texts));  // 50 bytes are left
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("qorvfix: f.qv: Can't write a copy: ") + std::strerror(ENOSPC) +
                "\nqorvfix: f.qv: Input file ends unexpectedly.\n");
  EXPECT_EQ(write_errno, ENOSPC);
  close(infd);
  close(outfd);
  close(full);
}

// Reading what the index gave: the end of the file is not a read error.
TEST_F(RecoveryHelpers, IndexedReadsSayWhyTheyFail) {
  const Temp_file in(random_bytes(100));
  const int infd = in.open_for_reading();
  uint8_t buffer[200];
  testing::internal::CaptureStderr();
  // This leaves 40 of the 100 bytes. The request for 41 uses them up before failing, so even a
  // single byte is then too many.
  EXPECT_TRUE(read_indexed(infd, buffer, 60));
  EXPECT_FALSE(read_indexed(infd, buffer, 41, "a.qv"));
  EXPECT_FALSE(read_indexed(infd, buffer, 1));
  const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(read_indexed(dir, buffer, 1, "d"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("qorvfix: a.qv: Input file ends unexpectedly.\n"
                        "qorvfix: Input file ends unexpectedly.\n"
                        "qorvfix: d: Error reading input file: ") + std::strerror(EISDIR) + "\n");
  close(dir);
  close(infd);
}

TEST_F(RecoveryHelpers, SeekOnAPipeFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(seek_to(fds[0], 10));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("qorvfix: Seek error: ") + std::strerror(ESPIPE) + "\n");
  close(fds[0]);
  close(fds[1]);
  const Temp_file file("0123456789");
  const int fd = file.open_for_reading();
  // Each digit equals its own offset, so reading '7' proves the position.
  EXPECT_TRUE(seek_to(fd, 7));
  uint8_t byte = 0;
  EXPECT_EQ(read(fd, &byte, 1), 1);
  EXPECT_EQ(byte, '7');
  close(fd);
}

TEST_F(RecoveryHelpers, FixedOutputNames) {
  // A known suffix counts only with something before it. ".qv" alone is thus taken as a plain
  // name, while ".tar.qv" falls back to the suffix ".qv" with ".tar" as its stem. Case matters, so
  // "a.QV" has no known suffix.
  const std::pair<const char*, const char*> cases[] = {
      {"a.tar.qv", "a_fixed.tar.qv"}, {"a.qv", "a_fixed.qv"},   {"a.tqv", "a_fixed.tqv"},
      {"a", "a_fixed.qv"},            {".qv", ".qv_fixed.qv"},  {".tar.qv", ".tar_fixed.qv"},
      {".tqv", ".tqv_fixed.qv"},      {"a.QV", "a.QV_fixed.qv"}, {"dir/b.qv", "dir/b_fixed.qv"},
  };
  for (const auto& [name, fixed] : cases) EXPECT_EQ(fixed_output_name(name), fixed) << name;
}

}  // namespace
