// Split writes every block of a file (each member, each gap between
// members and the trailing data) to a file of its own, in file order, named
// with "rec" and the block number in front of the base name. The input is
// read strictly in order, so the blocks follow each other without seeking.
#include "split.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "file_blocks.h"
#include "file_io.h"
#include "member_format.h"
#include "member_index.h"
#include "messages.h"
#include "recovery_helpers.h"

namespace {

const Index_options tolerant{
    .ignore_trailing = true, .loose_trailing = true, .ignore_bad_dict = true, .ignore_gaps = true};

constexpr std::string_view name_prefix = "rec";

int decimal_digits(long number) {
  int digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

// Where the number of the first name begins in `output_path`: after the
// "rec" that follows the last '/'.
size_t number_position() {
  const size_t slash = output_path.rfind('/');
  return (slash == std::string::npos ? 0 : slash + 1) + name_prefix.size();
}

// "rec" and the number 1 with `digits` digits go in front of the base name.
void set_first_name(const std::string& name, int digits) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  output_path = name.substr(0, base);
  output_path += name_prefix;
  output_path += std::string(size_t(digits - 1), '0') + "1" + name.substr(base);
}

// When the last entry's trailer spans several members, the members at its
// front are peeled off by decoding them; the index is then rebuilt up to
// the rest, so that each peeled member is a block of its own. Returns the
// exit status, 0 when `index` may be used.
int peel_last_entry(int fd, const std::string& input_name, Member_index& index) {
  int64_t pos = index.entries().back().member.pos;
  int64_t size = index.entries().back().member.size;
  if (!seek_to(fd, pos)) return 1;
  int64_t found = 0;
  int result = test_member_quietly(fd, size, &found);
  if (result != member_other_size) return 0;
  while (result == member_other_size) {
    pos += found;
    size -= found;
    if (size < int64_t(min_member_size)) break;
    if (!seek_to(fd, pos)) return 1;
    result = test_member_quietly(fd, size, &found);
  }
  Index_options options = tolerant;
  options.max_pos = pos;
  index = Member_index(fd, options);
  if (index.status() == 0) return 0;
  report_file_error(input_name.c_str(), index.error_text().c_str());
  return index.status();
}

void write_block(int fd, const struct stat& st, int64_t size, int digits) {
  if (!copy_descriptor(fd, output_fd, size)) cleanup_and_exit(1);
  if (close_output(&st)) cleanup_and_exit(1);
  next_split_name(digits);
}

}  // namespace

bool next_split_name(int digits) {
  if (verbosity_level >= 1) {
    std::printf("Member '%s' done \n", output_path.c_str());
    std::fflush(stdout);
  }
  const size_t first = number_position();
  for (size_t i = first + size_t(digits); i-- > first;) {
    if (output_path[i] != '9') {
      ++output_path[i];
      return true;
    }
    output_path[i] = '0';
  }
  return false;
}

int run_split(const std::string& input_filename, const std::string& output_filename, bool force) {
  struct stat st;
  const int fd =
      open_input_file(input_filename.c_str(), &st, {.no_output_file = true, .regular_only = true});
  if (fd < 0) return 1;
  Member_index index(fd, tolerant);
  int status = index.status();
  if (status != 0)
    report_file_error(input_filename.c_str(), index.error_text().c_str());
  else
    status = peel_last_entry(fd, input_filename, index);
  if (status == 0 && !seek_to(fd, 0)) status = 1;
  if (status != 0) {
    close(fd);
    return status;
  }
  std::vector<Byte_range> blocks;
  for (const File_block& block : file_blocks(index)) blocks.push_back(block.range);
  if (const Byte_range tail = trailing_range(index); tail.size > 0) blocks.push_back(tail);
  const int digits = decimal_digits(long(blocks.size()));
  set_first_name(output_filename.empty() ? input_filename : output_filename, digits);
  for (const Byte_range& block : blocks) {
    if (!create_output_file({.force = force, .skipping = false, .inputs = {fd}})) {
      close(fd);
      return 1;
    }
    write_block(fd, st, block.size, digits);
  }
  close(fd);
  return 0;
}
