#include "repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "file_io.h"
#include "member_format.h"
#include "member_index.h"
#include "messages.h"
#include "recovery_helpers.h"
#include "repair_frame.h"
#include "repair_search.h"
#include "trial_line.h"

namespace {

// A failure found this close to the end is found in the trailer's sizes,
// behind the stream and the CRC: the search starts before them.
constexpr int trailer_margin = 8;
// A run of this many equal bytes is more likely a stretch overwritten than
// data the encoder wrote.
constexpr int suspicious_run = 7;

bool output_name_in_use(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  if (verbosity_level >= 0)
    std::fprintf(stderr, "%s: Output file '%s' already exists. Use '--force' to overwrite it.\n",
                 tool_name(), name.c_str());
  return true;
}

// Whether 7 equal bytes in a row begin in the stream, before the last 26
// bytes of the member.
bool has_suspicious_run(const uint8_t* member, int member_size) {
  const int scan_end = member_size - (trailer_size + header_size);
  if (scan_end <= header_size) return false;
  int run_start = header_size;
  for (int i = header_size + 1; i < member_size && run_start < scan_end; ++i) {
    if (member[i] != member[run_start]) {
      run_start = i;
    } else if (i - run_start + 1 >= suspicious_run) {
      return true;
    }
  }
  return false;
}

// The one wrong byte of a damaged member: header byte 5, then the stream's
// first bytes, then the bytes before the failure. Returns its position, 0
// when none is found, -1 when the search could not start.
int find_repair(int64_t member_pos, int64_t member_size, uint8_t* member, int failure_pos,
                char terminator, int threads) {
  const uint32_t dict_size = decode_dict_size(member[5]);
  const int pos = repair_member(member_pos, member_size, member, {{7, 11}, {12, failure_pos}},
                                dict_size, terminator, threads);
  end_trial_line(terminator);
  return pos;
}

// The output starts as a copy of the whole input, of the size indexed: an
// input that shrank since must not leave a short copy that looks repaired.
// False when it cannot be created (reported).
bool create_copy(int infd, int64_t file_size, bool force) {
  if (!seek_to(infd, 0)) return false;
  if (!create_output_file({.force = force, .skipping = false, .inputs = {infd}})) return false;
  if (!copy_descriptor(infd, output_fd, file_size)) cleanup_and_exit(1);
  return true;
}

void write_repaired_byte(int64_t pos, uint8_t byte) {
  if (lseek(output_fd, pos, SEEK_SET) != pos || write_fully(output_fd, &byte, 1) != 1) {
    report_error("Error writing output file", errno);
    cleanup_and_exit(1);
  }
}

int finish_copy(const struct stat* in_stats) {
  if (close_output(in_stats)) return 1;
  if (verbosity_level >= 1) std::fputs("Copy of input file repaired successfully.\n", stdout);
  return 0;
}

// The copy with the one wrong byte of a header or trailer put right: the
// rest of the file decoded and checked while it was found.
int write_frame_repair(int infd, const Frame_repair& fix, int64_t file_size, bool force,
                       const struct stat* in_stats) {
  if (verbosity_level >= 2) {
    std::printf("Repairing member %ld of %ld  (%s byte at pos = %llu)\n", fix.member, fix.members,
                fix.in_header ? "header" : "trailer", (unsigned long long)fix.pos);
    std::fflush(stdout);
  }
  const bool made = create_copy(infd, file_size, force);
  close(infd);
  if (!made) return 1;
  write_repaired_byte(fix.pos, fix.byte);
  return finish_copy(in_stats);
}

}  // namespace

int run_repair(const std::string& input_filename, const std::string& output_filename, bool force,
               char terminator, int threads) {
  struct stat in_stats;
  const int infd = open_input_file(input_filename.c_str(), &in_stats,
                                   {.no_output_file = true, .regular_only = true});
  if (infd < 0) return 1;
  const Member_index index(infd, {.ignore_trailing = true, .loose_trailing = true,
                                  .ignore_bad_dict = true});
  // A wrong byte in a header or trailer may make the index refuse the file,
  // or take the members behind it for trailing data.
  std::optional<Frame_repair> frame;
  if (index.status() == 2) frame = find_frame_repair(infd, index.file_size());
  if (index.status() != 0 && !frame) {
    report_file_error(input_filename.c_str(), index.error_text().c_str());
    return index.status();
  }
  output_path = output_filename.empty() ? fixed_output_name(input_filename) : output_filename;
  if (!force && output_name_in_use(output_path)) return 1;
  output_fd = -1;
  if (!frame && tail_may_be_member(infd, index.compressed_size(), index.file_size()))
    frame = find_frame_repair(infd, index.file_size());
  if (frame) return write_frame_repair(infd, *frame, index.file_size(), force, &in_stats);
  bool output_made = false;
  const long members = long(index.entries().size());
  for (long i = 0; i < members; ++i) {
    const Byte_range& range = index.entries()[size_t(i)].member;
    if (!seek_to(infd, range.pos)) cleanup_and_exit(1);
    int64_t failure_pos = 0;
    const int tested = test_member_quietly(infd, range.size, &failure_pos);
    if (tested == member_intact) continue;
    // A member that checks but ends elsewhere than indexed: a wrong member
    // size has led the index to a header further back.
    if (tested == member_other_size && !output_made)
      if (const auto fix = find_frame_repair(infd, index.file_size()))
        return write_frame_repair(infd, *fix, index.file_size(), force, &in_stats);
    if (failure_pos <= header_size - 1) {
      report_error("Can't repair error in input file.");
      cleanup_and_exit(2);
    }
    if (failure_pos >= range.size - trailer_margin) failure_pos = range.size - trailer_margin - 1;
    if (verbosity_level >= 2) {
      std::printf("Repairing member %ld of %ld  (failure pos = %llu)\n", i + 1, members,
                  (unsigned long long)(range.pos + failure_pos));
      std::fflush(stdout);
    }
    const auto member = read_member(infd, range.pos, range.size);
    if (!member) cleanup_and_exit(1);
    if (has_suspicious_run(member.get(), int(range.size))) {
      report_error("Can't repair input file. Error is probably larger than 1 byte.");
      cleanup_and_exit(2);
    }
    const int pos = find_repair(range.pos, range.size, member.get(), int(failure_pos), terminator,
                                threads);
    if (pos < 0) {
      report_error("Can't prepare master.");
      cleanup_and_exit(1);
    }
    if (pos == 0) {
      report_error("Can't repair input file. Error is probably larger than 1 byte.");
      cleanup_and_exit(2);
    }
    if (!output_made) {
      if (!create_copy(infd, index.file_size(), force)) {
        close(infd);
        return 1;
      }
      output_made = true;
    }
    write_repaired_byte(range.pos + pos, member[size_t(pos)]);
  }
  close(infd);
  if (!output_made) {
    if (verbosity_level >= 1) std::fputs("Input file has no errors. Recovery is not needed.\n", stdout);
    return 0;
  }
  return finish_copy(&in_stats);
}
