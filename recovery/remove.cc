// Remove deletes the selected blocks (and the trailing data when selected)
// from each named file. The blocks that stay are written to a new file
// beside it, which gets the file's owner, permissions and times, is flushed
// to disk and only then renamed over it: a failure or a signal part-way
// deletes the new file and leaves the file as it was. A file with other
// hard links is refused, since the new file would part it from them.
#include "remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "block_copier.h"
#include "file_blocks.h"
#include "file_io.h"
#include "member_index.h"
#include "messages.h"
#include "signals_held.h"
#include "summary_figures.h"

namespace {

// What one file keeps, and the figures of what it loses.
struct Removal {
  std::vector<Byte_range> kept;
  bool keeps_a_block = false;  // the trailing data alone does not count
  int64_t new_size = 0;
  Selected_figures removed;
};

enum class Rewrite { done, not_started, failed };

// Closes a descriptor when its scope ends, on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The new file is dropped without a word: the messages are the failure's.
void discard_new_file() {
  const Signals_held held;
  close(output_fd);
  output_fd = -1;
  unlink(output_path.c_str());
  output_incomplete = false;
}

// Best effort: the rename itself reaches the disk.
void sync_directory(const std::string& path) {
  const std::string directory = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The kept stretches go to a new file beside `target` (the file a link
// leads to, so that the link stays), which then replaces it.
Rewrite replace_file(const char* name, int rfd, const struct stat& st,
                     const std::vector<Byte_range>& kept) {
  char* const resolved = realpath(name, nullptr);
  if (resolved == nullptr) {
    report_file_error(name, "Can't open input file", errno);
    return Rewrite::not_started;
  }
  const std::string target = resolved;
  std::free(resolved);
  output_path = target + ".qorvfix-" + std::to_string(getpid());
  if (!create_output_file({.skipping = false, .inputs = {rfd}}))
    return Rewrite::not_started;
  Block_copier copier(rfd, output_fd);
  bool copied = std::all_of(kept.begin(), kept.end(),
                            [&](const Byte_range& range) { return copier.add(range); }) &&
                copier.flush();
  if (copied && fsync(output_fd) != 0) {
    report_error("Error writing output file", errno, false);
    copied = false;
  }
  if (!copied) {
    discard_new_file();
    return Rewrite::failed;
  }
  // Held until the new file has its final name, which no clean-up deletes.
  const Signals_held held;
  close_output(&st);  // owner, permissions and times; a failed close ends the run
  if (rename(output_path.c_str(), target.c_str()) != 0) {
    report_file_error(name, "Can't replace file", errno);
    unlink(output_path.c_str());
    return Rewrite::failed;
  }
  sync_directory(target);
  return Rewrite::done;
}

// The blocks that stay; empty when a seek for the quiet test failed.
std::optional<Removal> plan_removal(int fd, const Member_index& index,
                                    const Member_selection& sel) {
  Removal removal;
  const std::vector<File_block> blocks = file_blocks(index);
  for (const File_block& block : blocks) {
    const std::optional<bool> selected = sel.selects_block(block, long(blocks.size()), fd);
    if (!selected) return std::nullopt;
    if (*selected) {
      removal.removed.count_block(block.range);
    } else {
      removal.kept.push_back(block.range);
      removal.new_size += block.range.size;
    }
  }
  removal.keeps_a_block = !removal.kept.empty();
  const Byte_range tail = trailing_range(index);
  if (tail.size > 0 && sel.tdata) {
    removal.removed.count_trailing(tail);
  } else if (tail.size > 0) {
    removal.kept.push_back(tail);
    removal.new_size += tail.size;
  }
  return removal;
}

// Returns the file's status; sets `stop` when the whole operation must end.
int remove_from_file(const char* name, const Member_selection& sel, const Index_options& options,
                     Selected_figures& totals, bool& stop) {
  struct stat st;
  const Descriptor rfd{open_input_file(name, &st, {.no_output_file = true, .regular_only = true})};
  if (rfd.fd < 0) return 1;
  const Member_index index(rfd.fd, options);
  if (index.status() != 0) {
    report_file_error(name, index.error_text().c_str());
    return index.status();
  }
  struct stat st2;
  if (const Descriptor wfd{open_file_for_update(name, &st2)}; wfd.fd < 0) return 1;
  if (st2.st_nlink > 1) {
    report_file_error(name, "File has more than one hard link, skipping.");
    return 1;
  }
  const std::optional<Removal> removal = plan_removal(rfd.fd, index, sel);
  if (!removal) {
    stop = true;
    return 1;
  }
  if (!removal->keeps_a_block) {
    report_file_error(name, "All members would be removed, skipping.");
    return 2;
  }
  if (removal->new_size == index.file_size()) return 0;  // untouched, times too
  switch (replace_file(name, rfd.fd, st, removal->kept)) {
    case Rewrite::done:
      totals.add(removal->removed);
      return 0;
    case Rewrite::not_started:
      return 1;
    case Rewrite::failed:
      break;
  }
  stop = true;
  return 1;
}

void print_summary(const Selected_figures& totals, const Member_selection& sel) {
  if (verbosity_level < 1) return;
  if (sel.names_members())
    std::fprintf(stderr, "%llu bytes removed from %ld %s from %d %s.\n",
                 (unsigned long long)totals.bytes, totals.blocks,
                 plural(totals.blocks, "member", "members"), totals.files,
                 plural(totals.files, "file", "files"));
  if (sel.tdata)
    std::fprintf(stderr, "%llu trailing bytes removed from %d %s.\n",
                 (unsigned long long)totals.trailing_bytes, totals.trailing_files,
                 plural(totals.trailing_files, "file", "files"));
}

}  // namespace

int open_file_for_update(const char* name, struct stat* st) {
  const int fd = open(name, O_RDWR);
  if (fd < 0) {
    if (verbosity_level >= 0) print_file_error_line(name, "Can't open input file", errno);
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    if (verbosity_level >= 0)
      std::fprintf(stderr, "%s: File '%s' is not a regular file.\n", tool_name(), name);
    close(fd);
    return -1;
  }
  return fd;
}

int run_remove(const std::vector<std::string>& filenames, const Member_selection& selection,
               bool ignore_errors, bool ignore_trailing, bool loose_trailing) {
  const Index_options options =
      selection.index_options(ignore_errors, ignore_trailing, loose_trailing);
  int exit_status = 0;
  Selected_figures totals;
  bool stop = false;
  for (const std::string& name : filenames) {
    const int status = remove_from_file(name.c_str(), selection, options, totals, stop);
    exit_status = std::max(exit_status, status);
    if (stop) break;
  }
  print_summary(totals, selection);
  return exit_status;
}
