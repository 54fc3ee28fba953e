/*
 * Turns a requested span of uncompressed data into member decodes by way of the index. The span is
 * clipped to the data that exists, then one pass over the index entries in file order picks the
 * members overlapping it, and each is written either from the results of Members_ahead or by a
 * decode on the calling thread. Both ways write to the global output_fd, so members have to be
 * finished strictly in index order. The exit status is the worst one met, while a damaged member
 * ends the run unless errors are ignored.
 */
#include "range_decompress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "decompress.h"
#include "file_io.h"
#include "file_run.h"
#include "header_check.h"
#include "member_decoder.h"
#include "member_format.h"
#include "members_ahead.h"
#include "messages.h"
#include "range_decoder.h"
#include "recovery_helpers.h"

namespace {

// Decodes the member of `entry` from `infd` (standing at its first byte) to
// output_fd, writing only the part of its data inside `range`. Returns 0,
// or 2 for a damaged member.
int decompress_member(int infd, const Index_entry& entry, const Byte_range& range,
                      const Name_printer& printer) {
  File_range_decoder source(infd);
  Member_header header;
  if (source.read_data(header.bytes, header_size) < header_size || source.finished()) {
    printer.announce("File ends unexpectedly at member header.");
    return 2;
  }
  if (const char* failure = header_error(header)) {
    printer.announce(failure);
    return 2;
  }
  if (verbosity_level >= 2) printer.announce();
  // The decoder takes its bounds relative to the member's own data. With a range of 150 to 350, a
  // member holding data 100 to 200 gets the bounds 50 and 100, and one holding 300 to 400 gets 0
  // and 50. Callers pass only members that overlap the range, which keeps both bounds from going
  // negative.
  const int64_t dpos = entry.data.pos;
  Member_decoder decoder(source, header.dict_size(), output_fd,
                         uint64_t(std::max<int64_t>(0, range.pos - dpos)),
                         uint64_t(std::min(range.end() - dpos, entry.data.size)),
                         uint64_t(entry.data.size));
  const Decode_result result = decoder.decode(printer);
  // The decoder's position counts from the member's start, so the member's file position is added
  // to report an offset in the whole file.
  if (result != decode_ok)
    return report_decode_failure(result, printer, entry.member.pos + source.member_position());
  if (verbosity_level >= 2) std::fputs("done\n", stderr);
  return 0;
}

void report_gap(const Byte_range& gap, Name_printer& printer) {
  if (verbosity_level >= 0) {
    printer.announce();
    std::fprintf(stderr,
                 "Gap of %llu bytes at pos %llu; if it held a member, the data from there on "
                 "are shifted.\n",
                 static_cast<unsigned long long>(gap.size),
                 static_cast<unsigned long long>(gap.pos));
  }
  printer.rearm();
}

}  // namespace

int run_range_decompress(const std::string& input_filename, const std::string& output_filename,
                         const Byte_range& requested, bool force, bool ignore_errors,
                         bool ignore_trailing, bool loose_trailing, bool to_stdout, int threads) {
  struct stat input_stat;
  const int infd = open_input_file(input_filename.c_str(), &input_stat,
                                   {.no_output_file = true, .regular_only = true});
  if (infd < 0) return 1;
  const Member_index index(infd, {.ignore_trailing = ignore_trailing,
                                  .loose_trailing = loose_trailing,
                                  .ignore_bad_dict = ignore_errors,
                                  .ignore_gaps = ignore_errors});
  if (index.status() != 0) {
    report_file_error(input_filename.c_str(), index.error_text().c_str());
    close(infd);
    return index.status();
  }
  const int64_t data_end = index.uncompressed_size();
  Byte_range range = requested;
  // With 100 bytes of data, a range at 90 of size 20 shrinks to 10. One at 120 gets size -20 and
  // ends below as nothing to do, with status 0 and before an output file is created.
  if (range.end() > data_end) range.size = data_end - range.pos;
  if (range.size <= 0) {
    report_file_error(input_filename.c_str(), "Nothing to do.");
    close(infd);
    return 0;
  }

  if (to_stdout || output_filename.empty()) {
    output_fd = STDOUT_FILENO;
  } else {
    output_path = output_filename;
    if (!create_output_file({.force = force, .skipping = false, .inputs = {infd}})) {
      close(infd);
      return 1;
    }
  }
  if (verbosity_level >= 1)
    std::fprintf(stderr, "Decompressing range %sB to %sB (%sof %sBytes)\n",
                 si_number_text(uint64_t(range.pos)), si_number_text(uint64_t(range.end())),
                 si_number_text(uint64_t(range.size)), si_number_text(uint64_t(data_end)));

  Name_printer printer;
  printer.set_name_width(unsigned(is_standard_input(input_filename)
                                      ? std::strlen(Name_printer::stdin_label)
                                      : input_filename.size()));
  printer.begin_file(input_filename);
  const std::vector<Index_entry>& entries = index.entries();
  // Indices of the overlapping members, in file order. The main loop must skip by the same test,
  // since write_next is not told which member it is asked for. Ranges are half-open: a member
  // whose data end exactly at range.pos is not wanted.
  std::vector<size_t> wanted;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].data.end() > range.pos && range.end() > entries[i].data.pos) wanted.push_back(i);
  // Workers decode the members ahead when more than one is wanted and no
  // line is printed for each member.
  std::unique_ptr<Members_ahead> ahead;
  if (threads > 1 && wanted.size() > 1 && verbosity_level < 2)
    ahead = std::make_unique<Members_ahead>(infd, entries, wanted, range, threads);
  int status = 0;
  // With -i a stretch of the file in no member is a gap of the index: bytes
  // inserted between members, or a member destroyed, whose data are then
  // missing. The file is damaged either way, and each gap before a member
  // that is written is said, as what is known of it.
  int64_t indexed_end = 0;
  std::vector<Byte_range> gaps_unreported;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Index_entry& entry = entries[i];
    // Members at 0 to 100 and 120 to 200 leave a gap of 20 bytes at 100. This runs before the
    // overlap test so that gaps ahead of skipped members are collected too; they are reported at
    // the next member written, and those behind the last one written stay unreported and leave the
    // status alone.
    if (entry.member.pos > indexed_end)
      gaps_unreported.push_back({indexed_end, entry.member.pos - indexed_end});
    indexed_end = entry.member.end();
    if (entry.data.end() <= range.pos || range.end() <= entry.data.pos) continue;
    if (!gaps_unreported.empty()) status = 2;
    for (const Byte_range& gap : gaps_unreported) report_gap(gap, printer);
    gaps_unreported.clear();
    if (verbosity_level >= 3 && entries.size() > 1)
      std::fprintf(stderr, "Decompressing member %3ld\n", long(i + 1));
    int member_status = 0;
    // Without workers, or when write_next returns false, the member is decoded here, which also
    // prints its messages. The seek is needed because decompress_member reads from the
    // descriptor's current position.
    if (!ahead || !ahead->write_next()) {
      // What was written so far must not stay behind looking finished.
      if (!seek_to(infd, entry.member.pos)) cleanup_and_exit(1);
      member_status = decompress_member(infd, entry, range, printer);
    }
    if (member_status != 0 && !ignore_errors) {
      ahead.reset();  // no worker runs on while the run ends
      cleanup_and_exit(member_status);
    }
    // Reached with a nonzero member status only when errors are ignored; the maximum keeps an
    // earlier 2 from being lost to a later intact member.
    status = std::max(status, member_status);
    printer.rearm();
  }
  // The workers were given infd, so they are ended before it is closed.
  ahead.reset();
  close(infd);
  if (close_output(&input_stat)) status = std::max(status, 1);
  if (verbosity_level >= 2 && status == 0)
    std::fputs("Byte range decompressed successfully.\n", stderr);
  return status;
}

// Returns one of eight static buffers used in turn, which lets a single fprintf take several
// results, as the range message does with four. The buffers and the turn counter are shared
// without a lock, so calls must not run concurrently.
const char* si_number_text(uint64_t number) {
  static const char* const prefixes[8] = {"k", "M", "G", "T", "P", "E", "Z", "Y"};
  static char buffers[8][32];
  static int next = 0;
  char* const buffer = buffers[next];
  next = (next + 1) % 8;
  const char* prefix = "";
  for (const char* larger : prefixes) {
    // Divides only while nothing is lost: 2000000 becomes 2000 with "k", then 2 with "M", while
    // 1500 stops at once. The test against 1000 also stops 0, which is divisible by 1000 and would
    // otherwise run through all the prefixes.
    if (number < 1000 || number % 1000 != 0) break;
    number /= 1000;
    prefix = larger;
  }
  std::snprintf(buffer, sizeof buffers[0], "%llu %s", static_cast<unsigned long long>(number),
                prefix);
  return buffer;
}
