/*
 * Low-level file services that report failures through errno as well as by return value. The copy
 * and read helpers tell a system error from an early end of file by whether errno is zero after a
 * short read, and pass that value on for callers that choose their next step by it. The quiet
 * member test combines a positioned read of the trailer with a full decode from the descriptor's
 * current offset.
 */
#include "recovery_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "file_io.h"
#include "member_decoder.h"
#include "member_format.h"
#include "messages.h"
#include "range_decoder.h"

bool seek_to(int fd, int64_t pos) {
  if (lseek(fd, pos, SEEK_SET) == pos) return true;
  report_error("Seek error", errno, false);
  return false;
}

bool ends_before(int fd, int64_t end) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < end;
}

namespace {

// Reports a copy's failure in its texts' form; errno stays.
void report_copy_failure(const Copy_texts& texts, const char* message, int errcode) {
  if (texts.name != nullptr)
    report_file_error(texts.name, message, errcode);
  else
    report_error(message, errcode, false);
  // Printing may change errno, and callers such as replace_file still read it after the copy has
  // failed.
  errno = errcode;
}

// The data size in the trailer of the member of member_size bytes that
// starts at `start`, which sizes the decoder's dictionary; no_limit when it
// cannot be read.
uint64_t trailer_data_size(int fd, int64_t start, int64_t member_size) {
  Member_trailer trailer;
  // The decode that follows starts at the descriptor's own offset, so the trailer is read by
  // position. A negative start means that lseek failed.
  if (start < 0 || member_size < trailer_size ||
      pread_fully(fd, trailer.bytes, trailer_size, start + member_size - trailer_size) !=
          trailer_size)
    return Decoder_dictionary::no_limit;
  return trailer.data_size();
}

}  // namespace

int test_member_quietly(int fd, int64_t member_size, int64_t* failure_pos) {
  const int64_t start = lseek(fd, 0, SEEK_CUR);
  const uint64_t expected_size = trailer_data_size(fd, start, member_size);
  File_range_decoder source(fd);
  Member_header header;
  const int header_read = source.read_data(header.bytes, header_size);
  // Stays so when the header is short or fails its check, in which case nothing is decoded.
  int result = member_damaged;
  if (header_read == header_size && header.check()) {
    Member_decoder decoder(source, header.dict_size(), -1, 0, Member_decoder::no_limit,
                           expected_size);
    const Name_printer printer;
    Decode_result decoded;
    {
      const Quiet_scope quiet;
      decoded = decoder.decode(printer);
    }
    // A clean decode must also end where the index says: 480 bytes consumed of an indexed 500
    // gives member_other_size.
    if (decoded == decode_ok)
      result = source.member_position() == member_size ? member_intact : member_other_size;
  }
  if (result != member_intact && start >= 0 && ends_before(fd, start + member_size)) {
    // The handler in run_remove prints errno with the message, so a stale value would add an
    // unrelated system error.
    errno = 0;
    throw Error{"Input file ends unexpectedly."};
  }
  if (result != member_intact && failure_pos != nullptr) *failure_pos = source.member_position();
  return result;
}

bool copy_descriptor(int infd, int outfd, int64_t size, const Copy_texts& texts) {
  constexpr int buffer_size = 65536;
  const auto buffer = std::make_unique<uint8_t[]>(buffer_size);
  int64_t copied = 0;
  // A size of 70000 is read as 65536 and then 4464 bytes. A negative size loops until a read comes
  // up short, and 0 copies nothing and succeeds.
  for (int64_t left = size; size < 0 || left > 0;) {
    const int n = size < 0 ? buffer_size : int(std::min<int64_t>(left, buffer_size));
    if (size >= 0) left -= n;
    const int got = read_fully(infd, buffer.get(), n);
    if (got < n && errno != 0) {
      report_copy_failure(texts, "Error reading input file", errno);
      return false;
    }
    if (got > 0 && write_fully(outfd, buffer.get(), got) != got) {
      report_copy_failure(texts, texts.write_failure, errno);
      return false;
    }
    copied += got;
    if (got < n) break;
  }
  // The loop also ends quietly at an early end of file, so a sized copy is checked here and fails
  // with errno 0.
  if (size >= 0 && copied != size) {
    report_copy_failure(texts, "Input file ends unexpectedly.", 0);
    return false;
  }
  return true;
}

bool read_indexed(int fd, uint8_t* buffer, int size, const char* name) {
  if (read_fully(fd, buffer, size) == size) return true;
  report_copy_failure({.name = name}, errno != 0 ? "Error reading input file"
                                                 : "Input file ends unexpectedly.", errno);
  return false;
}

std::string fixed_output_name(const std::string& name) {
  // The longer ".tar.qv" has to come before ".qv", or a.tar.qv would become a.tar_fixed.qv. A name
  // that is nothing but a suffix does not match: ".qv" gives ".qv_fixed.qv".
  for (const char* suffix : {".tar.qv", ".qv", ".tqv"}) {
    const std::string ending(suffix);
    if (name.size() > ending.size() && name.ends_with(ending))
      return name.substr(0, name.size() - ending.size()) + "_fixed" + ending;
  }
  return name + "_fixed.qv";
}
