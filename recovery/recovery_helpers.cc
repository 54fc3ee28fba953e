#include "recovery_helpers.h"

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

int test_member_quietly(int fd, int64_t member_size, int64_t* failure_pos) {
  File_range_decoder source(fd);
  Member_header header;
  const int header_read = source.read_data(header.bytes, header_size);
  int result = member_damaged;
  if (header_read == header_size && header.check()) {
    Member_decoder decoder(source, header.dict_size(), -1);
    const Name_printer printer;
    Decode_result decoded;
    {
      const Quiet_scope quiet;
      decoded = decoder.decode(printer);
    }
    if (decoded == decode_ok)
      result = source.member_position() == member_size ? member_intact : member_other_size;
  }
  if (result != member_intact && failure_pos != nullptr) *failure_pos = source.member_position();
  return result;
}

bool copy_descriptor(int infd, int outfd, int64_t size) {
  constexpr int buffer_size = 65536;
  const auto buffer = std::make_unique<uint8_t[]>(buffer_size);
  int64_t copied = 0;
  for (int64_t left = size; size < 0 || left > 0;) {
    const int n = size < 0 ? buffer_size : int(std::min<int64_t>(left, buffer_size));
    if (size >= 0) left -= n;
    const int got = read_fully(infd, buffer.get(), n);
    if (got < n && errno != 0) {
      report_error("Error reading input file", errno, false);
      return false;
    }
    if (got > 0 && write_fully(outfd, buffer.get(), got) != got) {
      report_error("Error writing output file", errno, false);
      return false;
    }
    copied += got;
    if (got < n) break;
  }
  if (size >= 0 && copied != size) {
    report_error("Input file ends unexpectedly.", 0, false);
    return false;
  }
  return true;
}

std::string fixed_output_name(const std::string& name) {
  for (const char* suffix : {".tar.qv", ".qv", ".tqv"}) {
    const std::string ending(suffix);
    if (name.size() > ending.size() && name.ends_with(ending))
      return name.substr(0, name.size() - ending.size()) + "_fixed" + ending;
  }
  return name + "_fixed.qv";
}
