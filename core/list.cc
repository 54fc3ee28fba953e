/*
 * Builds a Member_index for each input and prints a row of sizes from it, with a member table
 * below at verbosity 2 and above. A file that cannot be opened or indexed raises the status and
 * the loop goes on with the next one. At negative verbosity the indexes are still built, so the
 * returned status holds although no rows are printed.
 */
#include "list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "file_io.h"
#include "member_index.h"
#include "messages.h"

namespace {

using ull = unsigned long long;

// Members in file order, with a row for every gap before a member; the row
// numbers count the gaps too. Trailing data shows only in the "trail" column.
void print_member_table(const Member_index& index) {
  std::fputs(" member      data_pos       data_size      member_pos     member_size\n", stdout);
  // Starting from 0 gives a gap before the first member its row too.
  int64_t previous_end = 0;
  long gap_rows = 0;
  long number = 0;
  for (const Index_entry& entry : index.entries()) {
    if (entry.member.pos > previous_end) {
      std::printf("  gap               -               - %15llu %15llu\n", ull(previous_end),
                  ull(entry.member.pos - previous_end));
      ++gap_rows;
    }
    // With members at 0 (size 100) and 150, the gap at 100 takes row 2, so the second member is
    // printed as 3.
    std::printf("%5ld %15llu %15llu %15llu %15llu\n", ++number + gap_rows, ull(entry.data.pos),
                ull(entry.data.size), ull(entry.member.pos), ull(entry.member.size));
    previous_end = entry.member.end();
  }
}

}  // namespace

void print_list_row(uint64_t uncompressed, uint64_t compressed, const char* name) {
  // Handled apart because the percentage below divides by the uncompressed size.
  if (uncompressed == 0) {
    std::printf("%15llu %15llu   -INF%%  %s\n", 0ull, ull(compressed), name);
    return;
  }
  // For 1000 bytes compressed to 250 this is 75.00; it turns negative when the compressed size is
  // the larger, as -100.00 for 100 bytes stored in 200.
  const double saved = 100.0 - 100.0 * double(compressed) / double(uncompressed);
  std::printf("%15llu %15llu %6.2f%%  %s\n", ull(uncompressed), ull(compressed), saved, name);
}

int run_list(const std::vector<std::string>& file_names, const List_options& options) {
  int status = 0;
  bool stdin_used = false;
  bool header_due = true;
  int files_listed = 0;
  uint64_t total_uncompressed = 0;
  uint64_t total_compressed = 0;
  for (const std::string& name : file_names) {
    const bool from_stdin = name == "-";
    int fd = STDIN_FILENO;
    if (from_stdin) {
      if (stdin_used) continue;
      stdin_used = true;
    } else {
      struct stat input_stat;
      // The index works by seeking back from the end, hence regular files only. Standard input
      // skips this test, and the index reports it when it cannot seek.
      fd = open_input_file(name.c_str(), &input_stat, {.no_output_file = true, .regular_only = true});
      if (fd < 0) {
        status = std::max(status, 1);
        continue;
      }
    }
    const char* shown_name = from_stdin ? Name_printer::stdin_label : name.c_str();
    const Member_index index(fd, {.ignore_trailing = options.ignore_trailing,
                                 .loose_trailing = options.loose_trailing,
                                 .ignore_bad_dict = options.ignore_errors,
                                 .ignore_gaps = options.ignore_errors});
    // The constructor has read all that the rows need. This closes descriptor 0 as well, which is
    // why a second "-" must not get this far.
    close(fd);
    if (index.status() != 0) {
      report_file_error(shown_name, index.error_text().c_str());
      status = std::max(status, index.status());
      continue;
    }
    if (verbosity_level < 0) continue;

    const uint64_t uncompressed = uint64_t(index.uncompressed_size());
    const uint64_t compressed = uint64_t(index.compressed_size());
    // Reached only by files whose index succeeded, so failed ones add nothing to the totals.
    total_uncompressed += uncompressed;
    total_compressed += compressed;
    ++files_listed;
    if (header_due) {
      if (verbosity_level >= 1) std::fputs("   dict   memb  trail ", stdout);
      std::fputs("   uncompressed      compressed   saved  name\n", stdout);
    }
    if (verbosity_level >= 1)
      std::printf("%s %5ld %6lld ", dictionary_size_text(index.largest_dict_size()),
                  long(index.entries().size()), static_cast<long long>(index.trailing_size()));
    print_list_row(uncompressed, compressed, shown_name);
    header_due = false;
    // The member table interrupts the columns, so the next file repeats
    // their header.
    if (verbosity_level >= 2 && index.entries().size() > 1) {
      print_member_table(index);
      header_due = true;
    }
    // Puts the row out before a later file can write an error message to standard error.
    std::fflush(stdout);
  }
  if (files_listed > 1 && verbosity_level >= 0) {
    // Blank space as wide as the dict, memb and trail heading, columns that have no total.
    if (verbosity_level >= 1) std::printf("%22s", "");
    print_list_row(total_uncompressed, total_compressed, "(totals)");
    std::fflush(stdout);
  }
  return status;
}
