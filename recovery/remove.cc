// Remove deletes the selected blocks (and the trailing data when selected)
// from each named file, and never changes who owns the file or what names
// it has. Where it can, the blocks that stay go to a new file beside it,
// which gets the file's owner, group, permissions and times, is flushed to
// disk and only then renamed over it: a failure or a signal part-way
// deletes the new file and leaves the file as it was. Where no new file can
// take the file's place unchanged (another owner or group, other hard
// links, a directory the user may not write, or a sticky one that forbids
// the rename), the file is rewritten in place: the blocks that stay move
// down over the removed ones and the file is cut, with the clean-up signals
// held so that an interrupt waits until the file is whole. A new file that
// finds no room is deleted and the file left as it was. Either way the
// next name follows.
#include "remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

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

// in_place: a new file could not take the file's place unchanged.
enum class Rewrite { done, failed, in_place };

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

// A short hidden name with a random part beside `target`: it fits wherever
// the file's own name does, and no two runs share it.
std::string new_file_name(const std::string& target) {
  std::random_device random;
  char part[17];
  std::snprintf(part, sizeof part, "%08x%08x", unsigned(random()), unsigned(random()));
  return target.substr(0, target.rfind('/') + 1) + ".qorvfix-" + part;
}

// After a failed new file: what to do when it lacked room.
void report_failed_copy(const char* name, int error, int64_t new_size) {
  if (error != ENOSPC && error != EDQUOT && error != EFBIG) return;
  const std::string advice = "File left as it was. Make room for a copy of " +
                             std::to_string(new_size) + " bytes beside it, then try again.";
  report_file_error(name, advice.c_str());
}

// The kept stretches go to a new file beside `target` (the file a link
// leads to, so that the link stays), which then replaces it.
Rewrite replace_file(const char* name, int rfd, const struct stat& st, const Removal& removal) {
  char* const resolved = realpath(name, nullptr);
  if (resolved == nullptr) {
    report_file_error(name, "Can't open input file", errno);
    return Rewrite::failed;
  }
  const std::string target = resolved;
  std::free(resolved);
  output_path = new_file_name(target);
  if (!create_output_file({.skipping = false, .hidden = true, .inputs = {rfd}})) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return Rewrite::in_place;
    report_file_error(name, "Can't create a copy of the file", error);
    report_failed_copy(name, error, removal.new_size);
    return Rewrite::failed;
  }
  // Only the file itself keeps an owner or group the user may not give.
  if (fchown(output_fd, st.st_uid, st.st_gid) != 0) {
    discard_new_file();
    return Rewrite::in_place;
  }
  const Copy_texts texts{.name = name, .write_failure = "Can't write a copy of the file"};
  Block_copier copier(rfd, output_fd, texts);
  bool copied = std::all_of(removal.kept.begin(), removal.kept.end(),
                            [&](const Byte_range& range) { return copier.add(range); }) &&
                copier.flush();
  if (copied && fsync(output_fd) != 0) {
    report_file_error(name, texts.write_failure, errno);
    copied = false;
  }
  if (!copied) {
    const int error = errno;
    discard_new_file();
    report_failed_copy(name, error, removal.new_size);
    return Rewrite::failed;
  }
  // After the writes, which clear set-user-ID and set-group-ID.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (fchmod(output_fd, st.st_mode & 07777) != 0 || futimens(output_fd, times) != 0) {
    discard_new_file();
    return Rewrite::in_place;
  }
  // Held until the new file has its final name or is gone.
  const Signals_held held;
  const bool closed = close(output_fd) == 0;
  output_fd = -1;
  if (closed && rename(output_path.c_str(), target.c_str()) == 0) {
    output_incomplete = false;
    sync_directory(target);
    return Rewrite::done;
  }
  const int error = errno;
  unlink(output_path.c_str());
  output_incomplete = false;
  // A sticky directory keeps others from replacing the file.
  if (closed && (error == EPERM || error == EACCES)) return Rewrite::in_place;
  report_file_error(name, closed ? "Can't replace file" : texts.write_failure, error);
  return Rewrite::failed;
}

// Moves the kept stretches down over the removed ones through wfd, cuts
// the file and gives it back its times. Every byte is read before it is
// written over, since no stretch moves up.
bool rewrite_in_place(const char* name, int rfd, int wfd, const struct stat& st,
                      const Removal& removal) {
  const Signals_held held;
  const std::vector<Byte_range>& kept = removal.kept;
  size_t first_moved = 0;
  int64_t write_pos = 0;
  for (; first_moved < kept.size() && kept[first_moved].pos == write_pos; ++first_moved)
    write_pos += kept[first_moved].size;
  const Copy_texts texts{.name = name, .write_failure = "Error writing file"};
  Block_copier copier(rfd, wfd, texts);
  if (!seek_to(wfd, write_pos) ||
      !std::all_of(kept.begin() + long(first_moved), kept.end(),
                   [&](const Byte_range& range) { return copier.add(range); }) ||
      !copier.flush())
    return false;
  int truncated;
  do truncated = ftruncate(wfd, removal.new_size);
  while (truncated != 0 && errno == EINTR);
  if (truncated != 0) {
    report_file_error(name, "Can't truncate file", errno);
    return false;
  }
  if (fsync(wfd) != 0) {
    report_file_error(name, texts.write_failure, errno);
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(wfd, times);
  return true;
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

// Returns the file's status.
int remove_from_file(const char* name, const Member_selection& sel, const Index_options& options,
                     Selected_figures& totals) {
  struct stat st;
  const Descriptor rfd{open_input_file(name, &st, {.no_output_file = true, .regular_only = true})};
  if (rfd.fd < 0) return 1;
  const Member_index index(rfd.fd, options);
  if (index.status() != 0) {
    report_file_error(name, index.error_text().c_str());
    return index.status();
  }
  struct stat st2;
  const Descriptor wfd{open_file_for_update(name, &st2)};
  if (wfd.fd < 0) return 1;
  // A rewrite in place must go to the file that was read.
  if (st2.st_dev != st.st_dev || st2.st_ino != st.st_ino) {
    report_file_error(name, "File was replaced while it was opened, skipping.");
    return 1;
  }
  const std::optional<Removal> removal = plan_removal(rfd.fd, index, sel);
  if (!removal) return 1;
  if (!removal->keeps_a_block) {
    report_file_error(name, "All members would be removed, skipping.");
    return 2;
  }
  if (removal->new_size == index.file_size()) return 0;  // untouched, times too
  // A new file would part the file from its other names.
  Rewrite rewrite = st2.st_nlink > 1 ? Rewrite::in_place : replace_file(name, rfd.fd, st, *removal);
  if (rewrite == Rewrite::in_place)
    rewrite = rewrite_in_place(name, rfd.fd, wfd.fd, st, *removal) ? Rewrite::done : Rewrite::failed;
  if (rewrite == Rewrite::failed) return 1;
  totals.add(removal->removed);
  return 0;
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
  for (const std::string& name : filenames) {
    int status;
    try {
      status = remove_from_file(name.c_str(), selection, options, totals);
    } catch (const Error& error) {  // from the quiet test, before anything is written
      report_file_error(name.c_str(), error.message, errno);
      status = 1;
    }
    exit_status = std::max(exit_status, status);
  }
  print_summary(totals, selection);
  return exit_status;
}
