// Services the recovery operations share on seekable files whose members
// are known from a Member_index: exact seeks, a silent test of one member,
// copying a byte count between descriptors, and the default name of a
// corrected copy. Failures are reported in the program form and returned;
// the callers decide whether the run goes on.
#pragma once

#include <cstdint>
#include <string>

#include "messages.h"

bool seek_to(int fd, int64_t pos);

// Silences every message for its lifetime, exceptions included.
class Quiet_scope {
 public:
  Quiet_scope() : saved(verbosity_level) { verbosity_level = -1; }
  ~Quiet_scope() { verbosity_level = saved; }
  Quiet_scope(const Quiet_scope&) = delete;
  Quiet_scope& operator=(const Quiet_scope&) = delete;

 private:
  const int saved;
};

// Whether the file on fd now ends before `end`, a position the index gave.
// Only a regular file's size says where it ends.
bool ends_before(int fd, int64_t end);

enum Member_test_result { member_intact = 0, member_other_size = 1, member_damaged = 2 };

// Decodes the member at fd's current position without a message. For a
// result other than member_intact, *failure_pos (when given) receives the
// bytes consumed from the member's start. fd is left anywhere past the
// point reached. Read errors (Error) and memory exhaustion propagate, and
// so does a file that now ends before the member does (Error "Input file
// ends unexpectedly.", errno 0): it was cut since it was indexed, and what
// is missing is not damage.
int test_member_quietly(int fd, int64_t member_size, int64_t* failure_pos = nullptr);

// How the messages of a failed copy read: the file they name (none by
// default) and the words for a failed write.
struct Copy_texts {
  const char* name = nullptr;
  const char* write_failure = "Error writing output file";
};

// Copies size bytes, or everything up to the end of the input when size < 0,
// from the descriptors' current positions. errno stays that of the failure.
bool copy_descriptor(int infd, int outfd, int64_t size = -1, const Copy_texts& texts = {});

// Reads exactly size bytes of what the index says is there: a short read is
// reported as the system's error or, at the end of the file, as an input
// that ends unexpectedly (named when `name` is given).
bool read_indexed(int fd, uint8_t* buffer, int size, const char* name = nullptr);

// a.tar.qv -> a_fixed.tar.qv, a.qv -> a_fixed.qv, a.tqv -> a_fixed.tqv,
// a -> a_fixed.qv.
std::string fixed_output_name(const std::string& name);
