/*
 * Runs the delay, repair and decompress operations on an indexed input file. Each first calls
 * open_and_index, then works on members loaded into memory, turning file positions into member
 * offsets by subtracting the member's start. Bytes are changed only in that memory. Delay hands
 * the members that overlap the range to find_max_delay; repair changes one byte of one member and
 * has repair_member look for it; decompress runs list_packets on the members in order. The return
 * values are exit statuses.
 */
#include "debug_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "delay_search.h"
#include "file_io.h"
#include "member_format.h"
#include "member_test_beside.h"
#include "member_tester.h"
#include "messages.h"
#include "packet_listing.h"
#include "recovery_helpers.h"
#include "repair_search.h"
#include "trial_line.h"

namespace {

using ull = unsigned long long;

// The first byte a debugging operation changes: byte 6 starts the stream
// and is never changed.
constexpr int first_changed_pos = header_size + 1;

// Opens the input and indexes its members. Returns false, with the exit
// status in `status`, when either fails (reported).
bool open_and_index(const std::string& input_filename, struct stat& st, int& fd,
                    Member_index& index, int& status) {
  fd = open_input_file(input_filename.c_str(), &st, {.no_output_file = true, .regular_only = true});
  if (fd < 0) {
    status = 1;
    return false;
  }
  index = Member_index(fd, {.ignore_trailing = true, .loose_trailing = true});
  if (index.status() != 0) {
    report_file_error(input_filename.c_str(), index.error_text().c_str());
    status = index.status();
    return false;
  }
  return true;
}

// The end is exclusive, so a position on the border of two members belongs to the second.
bool contains(const Byte_range& range, int64_t pos) { return pos >= range.pos && pos < range.end(); }

}  // namespace

int run_debug_delay(const std::string& input_filename, const Byte_range& range, char terminator,
                    int threads) {
  struct stat st;
  int fd = -1, status = 0;
  Member_index index;
  if (!open_and_index(input_filename, st, fd, index, status)) return status;
  const int64_t last_end = index.compressed_size();
  Byte_range clipped = range;
  // A range that starts at or past last_end gets a size of zero or less: pos 500 with last_end 400
  // gives -100, and there is nothing to do.
  if (clipped.end() > last_end) clipped.size = last_end - clipped.pos;
  if (clipped.size <= 0) {
    report_file_error(input_filename.c_str(), "Nothing to do.");
    return 0;
  }
  const long members = long(index.entries().size());
  for (long i = 0; i < members; ++i) {
    const Index_entry& entry = index.entries()[size_t(i)];
    const int64_t mpos = entry.member.pos, msize = entry.member.size;
    if (entry.member.end() <= clipped.pos || mpos >= clipped.end()) continue;
    if (verbosity_level >= 2) {
      std::printf("Finding max delay in member %ld of %ld  (mpos = %llu, msize = %llu)\n", i + 1,
                  members, ull(mpos), ull(msize));
      std::fflush(stdout);
    }
    const auto member = read_member(fd, mpos, msize);
    if (!member) return 1;
    // The search takes offsets in the member. With mpos 1000, msize 300 and the range 1100 to 1200
    // they are 100 and 200; a range that begins at or before the member starts at 7. If start is
    // not below end, the search tries nothing and succeeds.
    const int start = int(std::max<int64_t>(clipped.pos - mpos, first_changed_pos));
    const int end = int(std::min(clipped.end() - mpos, msize));
    if (!find_max_delay(entry, member.get(), start, end, terminator, threads)) return 1;
    end_trial_line(terminator);
  }
  if (verbosity_level >= 1) std::fputs("Done.\n", stdout);
  return 0;
}

// Returns 0 when the member is repaired, still decodes after the change, or no member holds the
// position; 1 when the member was damaged beforehand or something could not be read or prepared; 2
// when the search finds no repair.
int run_debug_repair(const std::string& input_filename, const Byte_patch& bp, char terminator,
                     int threads) {
  struct stat st;
  int fd = -1, status = 0;
  Member_index index;
  if (!open_and_index(input_filename, st, fd, index, status)) return status;
  const auto& entries = index.entries();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const Index_entry& e) { return contains(e.member, bp.pos); });
  if (found == entries.end()) {
    report_file_error(input_filename.c_str(), "Nothing to do.");
    return 0;
  }
  const long number = long(found - entries.begin()) + 1, members = long(entries.size());
  const int64_t mpos = found->member.pos, msize = found->member.size;
  if (!seek_to(fd, mpos)) return 1;
  int64_t failure = 0;
  // The member found damaged as it is: nothing else is said.
  const auto already_damaged = [&] {
    if (verbosity_level >= 0)
      std::printf("Member %ld of %ld already damaged  (failure pos = %llu)\n", number, members,
                  ull(mpos + failure));
    return 1;
  };
  // With workers the member as it is is tested beside the rest, which says
  // nothing before the test has passed. The file's decoder tests a failure
  // again, for its position; should it find the member intact, the run
  // starts again in turn.
  std::optional<Member_test_beside> beside;
  const auto damaged_beside = [&] {
    // Testing through fd starts at the file position, which has to be the member's start again
    // after other use of fd.
    if (!seek_to(fd, mpos)) return 1;
    if (test_member_quietly(fd, msize, &failure) != member_intact) return already_damaged();
    close(fd);
    // This nests once at most: with one thread `beside` stays empty, so intact() is true and this
    // lambda is not called again. fd is closed first because the new run opens the file itself.
    return run_debug_repair(input_filename, bp, terminator, 1);
  };
  std::unique_ptr<uint8_t[]> member;
  // The size limit keeps int(msize) exact. Otherwise the member is tested to its end before
  // anything else is done with it.
  if (threads > 1 && msize <= 0x7FFFFFFF && !ends_before(fd, mpos + msize)) {
    member = read_member(fd, mpos, msize);
    if (!member) return 1;
    beside.emplace(member.get(), int(msize));
  } else {
    if (test_member_quietly(fd, msize, &failure) != member_intact) return already_damaged();
    member = read_member(fd, mpos, msize);
    if (!member) return 1;
  }
  // Whether the member as it is has tested good, waiting for the test.
  const auto intact = [&] { return !beside || *beside->intact(true); };
  // Taken before the change, which may fall on byte 5: the trial below decodes with the changed
  // size, the search with this one.
  const uint32_t dict_size = decode_dict_size(member[5]);
  const int offset = int(bp.pos - mpos);
  const uint8_t old_byte = member[size_t(offset)];
  const uint8_t new_byte = bp.apply(old_byte);
  member[size_t(offset)] = new_byte;

  int failure_pos = 0;
  const uint32_t trial_dict_size = decode_dict_size(member[5]);
  // When the change makes the dictionary size invalid, no trial is run; failure_pos stays 0 and
  // the search follows directly.
  if (offset != 5 || is_valid_dict_size(trial_dict_size)) {
    const auto master = prepare_master(member.get(), int(msize), 0, trial_dict_size);
    if (!master) {
      // No result is given before intact() has waited for the test of the unchanged member, since
      // a failure seen here could come from earlier damage.
      if (!intact()) return damaged_beside();
      report_error("Can't prepare master.");
      return 1;
    }
    if (master->test_copy(&failure_pos)) {
      if (!intact()) return damaged_beside();
      if (verbosity_level >= 1) std::fputs("Member decompressed with no errors.\n", stdout);
      return 0;
    }
  }
  // The failure as the test found it, before the search's range is clamped.
  const auto say_test = [&, failure_pos] {
    // The delay counts from the changed byte to the failure: mpos 1000, failure_pos 250 and bp.pos
    // 1100 give 1250 - 1100 = 150.
    if (verbosity_level < 2) return;
    std::printf(
        "Test repairing member %ld of %ld  (mpos = %llu, msize = %llu)\n"
        "  (damage pos = %llu (0x%02X->0x%02X), failure pos = %llu, delay = %lld )\n",
        number, members, ull(mpos), ull(msize), ull(bp.pos), old_byte, new_byte,
        ull(mpos + failure_pos), (long long)(mpos + failure_pos - bp.pos));
    std::fflush(stdout);
  };
  // Without a test running beside, the announcement is printed at once and the gate stays empty.
  // Otherwise the gate passes the test's answer to the search, which may not be there yet when it
  // does not wait, and prints the announcement on a good one.
  Search_gate before;
  if (beside)
    before = [&](bool wait) {
      const std::optional<bool> answer = beside->intact(wait);
      if (answer && *answer) say_test();
      return answer;
    };
  else
    say_test();
  // A failure at the member's end is no byte of it: with msize 300, 300 becomes 299, the last
  // offset the search may change.
  if (failure_pos >= msize) failure_pos = int(msize - 1);
  const int pos = repair_member(mpos, msize, member.get(),
                                {{first_changed_pos, 11}, {12, failure_pos}}, dict_size,
                                terminator, threads, before);
  // Whatever the search found counts only if the unchanged member was good.
  if (!intact()) return damaged_beside();
  end_trial_line(terminator);
  // Above zero the search found a repair, below zero it had no master, and zero means that no
  // change it tried worked.
  if (pos > 0) {
    if (verbosity_level >= 1) std::fputs("Member repaired successfully.\n", stdout);
    return 0;
  }
  if (pos < 0) {
    report_error("Can't prepare master.");
    return 1;
  }
  // The search looks only so far before the failure: a byte further back
  // is one that repair cannot find, not a fault of the program.
  if (verbosity_level >= 0) {
    std::printf("Byte at pos %llu can't be repaired  (failure pos = %llu, delay = %lld )\n",
                ull(bp.pos), ull(mpos + failure_pos), (long long)(mpos + failure_pos - bp.pos));
    std::fflush(stdout);
  }
  return 2;
}

// Decodes the members in order and stops at the first that fails, so later ones are neither
// written nor listed. A negative bp.pos leaves them all unchanged.
int run_debug_decompress(const std::string& input_filename, const Byte_patch& bp,
                         bool show_packets) {
  struct stat st;
  int fd = -1, status = 0;
  Member_index index;
  if (!open_and_index(input_filename, st, fd, index, status)) return status;
  // Listing packets writes no decoded data, as both would go to standard output.
  output_fd = show_packets ? -1 : STDOUT_FILENO;
  const long members = long(index.entries().size());
  for (long i = 0; i < members && status == 0; ++i) {
    const Index_entry& entry = index.entries()[size_t(i)];
    const int64_t mpos = entry.member.pos, msize = entry.member.size;
    if (show_packets && verbosity_level >= 1)
      std::printf("Decoding LZMA packets in member %ld of %ld  (mpos = %llu, msize = %llu)\n"
                  "  mpos   dpos\n",
                  i + 1, members, ull(mpos), ull(msize));
    // Checked before the member is read, since the tester below is built with this size.
    if (!is_valid_dict_size(entry.dict_size)) {
      report_error("Invalid dictionary size in member header.");
      status = 2;
      break;
    }
    const auto member = read_member(fd, mpos, msize);
    if (!member) {
      status = 1;
      break;
    }
    if (bp.pos >= 0 && contains(entry.member, bp.pos)) {
      uint8_t& byte = member[size_t(bp.pos - mpos)];
      const uint8_t old_byte = byte;
      byte = bp.apply(old_byte);
      if (show_packets && verbosity_level >= 1)
        std::printf("Byte at pos %llu changed from 0x%02X to 0x%02X\n", ull(bp.pos), old_byte, byte);
    }
    Member_tester tester(member.get(), int(msize), entry.dict_size, output_fd);
    // The member's starts in the data and in the file are passed along, as the tester sees just
    // this member's bytes. For the same reason mpos is added to input_pos() below.
    const int result = list_packets(tester, uint64_t(entry.data.pos), uint64_t(mpos), show_packets);
    if (result != decode_ok) {
      if (show_packets && verbosity_level >= 0 &&
          (result == decode_data_error || result == decode_truncated))
        std::printf("%s at pos %llu\n",
                    result == decode_data_error ? "Decoder error" : "File ends unexpectedly",
                    ull(mpos + tester.input_pos()));
      // This also covers results that print no message above, so any result but decode_ok ends the
      // loop with status 2.
      status = 2;
    } else if (show_packets && i + 1 < members) {
      std::fputc('\n', stdout);
    }
  }
  // A failed close turns success into 1 but does not hide a status already set by a member.
  if (close_output(&st) && status < 1) status = 1;
  if (show_packets && verbosity_level >= 1 && status == 0) std::fputs("Done.\n", stdout);
  return status;
}
