// Merge first makes sure that the inputs are distinct copies of one file:
// different checksums, the same size, and member indexes that agree where
// they can be built. The members come from the first good index, or from
// the index built over all copies at once when none can be built alone.
#include "merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "crc32.h"
#include "file_io.h"
#include "member_index.h"
#include "merge_compare.h"
#include "merge_truncated.h"
#include "merge_variations.h"
#include "messages.h"
#include "recovery_helpers.h"

namespace {

// The inputs' descriptors, closed when the run returns.
class Input_files {
 public:
  ~Input_files() {
    for (const int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

bool name_given_twice(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j]) {
        report_file_error(names[i].c_str(), "Input file given twice.");
        return true;
      }
  return false;
}

// The CRC of the whole file from its start; false after a reported error.
bool file_crc(int fd, const std::string& name, uint32_t& crc) {
  constexpr int block_size = 65536;
  const auto buffer = std::make_unique<uint8_t[]>(block_size);
  crc = crc_initial;
  while (true) {
    const int got = read_fully(fd, buffer.get(), block_size);
    if (got < block_size && errno != 0) {
      report_file_error(name.c_str(), "Error reading input file", errno);
      return false;
    }
    crc = crc32_update(crc, buffer.get(), size_t(got));
    if (got < block_size) break;
  }
  crc ^= crc_initial;
  return true;
}

// Opens the inputs and refuses identical ones. Returns 0 or the exit status.
int open_inputs(const std::vector<std::string>& names, Input_files& inputs,
                struct stat& first_stat) {
  std::vector<uint32_t> crcs;
  for (size_t i = 0; i < names.size(); ++i) {
    struct stat st;
    const int fd =
        open_input_file(names[i].c_str(), &st, {.no_output_file = true, .regular_only = true});
    if (fd < 0) return 1;
    inputs.fds.push_back(fd);
    if (i == 0) first_stat = st;
    uint32_t crc;
    if (!file_crc(fd, names[i], crc)) return 1;
    for (size_t j = 0; j < i; ++j)
      if (crcs[j] == crc) {
        report_file_pair("Input files", names[j].c_str(), names[i].c_str(), "are identical.");
        return 2;
      }
    crcs.push_back(crc);
  }
  return 0;
}

bool same_members(const Member_index& a, const Member_index& b) {
  if (a.file_size() != b.file_size() || a.entries().size() != b.entries().size()) return false;
  for (size_t i = 0; i < a.entries().size(); ++i) {
    const Byte_range& x = a.entries()[i].member;
    const Byte_range& y = b.entries()[i].member;
    if (x.pos != y.pos || x.size != y.size) return false;
  }
  return true;
}

// A copy's own index counts as good only when its trailing data begins
// like a member in no copy: a last member whose header is damaged in this
// copy passes for trailing data, and would be left unmerged.
bool own_index_good(const Member_index& own, const std::vector<int>& fds) {
  return own.status() == 0 &&
         !(own.trailing_size() > 0 &&
           tail_begins_like_member(fds, own.compressed_size(), own.file_size()));
}

// The index of the members to merge: the first good one of the inputs'
// own, which the other good ones must match, else the one built over all
// copies. Copies cut short take no part in it. Gives each input's size.
// Returns 0 or the exit status.
int build_merge_index(const std::vector<std::string>& names, const std::vector<int>& fds,
                      Member_index& index, std::vector<int64_t>& sizes) {
  const Index_options options{.ignore_trailing = true, .loose_trailing = true,
                              .ignore_bad_dict = true, .ignore_gaps = false};
  std::vector<Member_index> owns;
  std::vector<bool> owns_good;
  for (const int fd : fds) {
    owns.emplace_back(fd, options);
    owns_good.push_back(own_index_good(owns.back(), fds));
    sizes.push_back(lseek(fd, 0, SEEK_END));
  }
  const std::vector<bool> cut_short = copies_cut_short(fds, sizes, owns, owns_good);
  std::vector<int> whole;
  size_t index_owner = 0, first_whole = 0;
  bool have_index = false;
  int64_t first_size = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (cut_short[i]) continue;
    const Member_index& own = owns[i];
    int64_t size;
    if (owns_good[i]) {
      if (!have_index) {
        index = own;
        index_owner = i;
        have_index = true;
      } else if (!same_members(index, own)) {
        report_file_pair("Input files", names[index_owner].c_str(), names[i].c_str(),
                         "are different.");
        return 2;
      }
      size = own.file_size();
    } else {
      size = sizes[i];
      if (size < 0) {
        report_file_error(names[i].c_str(), "Input file is not seekable.");
        return 1;
      }
      if (size < min_member_size) {
        report_file_error(names[i].c_str(), "Input file is too short.");
        return 2;
      }
    }
    if (whole.empty()) {
      first_size = size;
      first_whole = i;
    } else if (size != first_size) {
      report_file_pair("Sizes of input files", names[first_whole].c_str(), names[i].c_str(),
                       "are different.");
      return 2;
    }
    whole.push_back(fds[i]);
  }
  if (!have_index) {
    index = Member_index(whole, first_size);
    if (index.status() != 0) {
      report_error("Format damaged in all input files.", 0, false);
      return 2;
    }
  }
  return 0;
}

// Whether every member of the copy on fd tests good; seek failures give -1.
int copy_is_intact(int fd, const Member_index& index) {
  for (const Index_entry& entry : index.entries()) {
    if (!seek_to(fd, entry.member.pos)) return -1;
    if (test_member_quietly(fd, entry.member.size) != member_intact) return 0;
  }
  return 1;
}

// Leaves in the output a version of the member that tests good, or ends
// the run.
void merge_member(long number, const Member_index& index, const std::vector<int64_t>& sizes,
                  const std::vector<int>& all_fds, const std::vector<std::string>& all_names,
                  char terminator, int threads) {
  const long member_count = long(index.entries().size());
  const Byte_range& member = index.entries()[size_t(number - 1)].member;
  const auto [fds, names] = copies_holding(member, sizes, all_fds, all_names);
  Member_differences differences;
  if (!compare_copies(fds, names, member, differences) || !seek_to(output_fd, member.pos))
    cleanup_and_exit(1);
  if (differences.areas.empty()) {
    if (member_count > 1 && test_member_quietly(output_fd, member.size) == member_intact) return;
    const char* format =
        fds.size() > 1
            ? "Member %ld is damaged and identical in all files. Merging is not possible.\n"
            : "Member %ld is damaged in the only file that holds it whole. Merging is not "
              "possible.\n";
    if (verbosity_level >= 0) std::fprintf(stderr, format, number);
    cleanup_and_exit(2);
  }
  if (verbosity_level >= 2) {
    const size_t count = differences.areas.size();
    std::printf("Merging member %ld of %ld  (%lu error%s)\n", number, member_count,
                (unsigned long)count, count == 1 ? "" : "s");
    std::fflush(stdout);
  }
  search_variations(member, differences, member_count, fds, output_fd, terminator, threads);
}

}  // namespace

void report_file_pair(const char* prefix, const char* name1, const char* name2,
                      const char* suffix) {
  if (verbosity_level >= 0)
    std::fprintf(stderr, "%s: %s '%s' and '%s' %s\n", tool_name(), prefix, name1, name2, suffix);
}

int run_merge(const std::vector<std::string>& filenames, const std::string& output_filename,
              bool force, char terminator, int threads) {
  if (name_given_twice(filenames)) return 2;
  Input_files inputs;
  struct stat first_stat;
  if (const int status = open_inputs(filenames, inputs, first_stat)) return status;
  const std::vector<int>& fds = inputs.fds;
  Member_index index;
  std::vector<int64_t> sizes;
  if (const int status = build_merge_index(filenames, fds, index, sizes)) return status;

  for (size_t i = 0; i < fds.size(); ++i) {
    if (sizes[i] != index.file_size()) continue;  // a copy cut short is not intact
    const int intact = copy_is_intact(fds[i], index);
    if (intact < 0) return 1;
    if (intact == 0) continue;
    if (verbosity_level >= 1)
      std::printf("File '%s' has no errors. Recovery is not needed.\n", filenames[i].c_str());
    return 0;
  }

  // The output starts as the first copy that is not cut short.
  const int first_whole =
      fds[size_t(std::find(sizes.begin(), sizes.end(), index.file_size()) - sizes.begin())];
  if (!seek_to(first_whole, 0)) return 1;
  output_path = output_filename.empty() ? fixed_output_name(filenames[0]) : output_filename;
  if (!create_output_file({.force = force, .read_write = true, .skipping = false, .inputs = fds}))
    return 1;
  // Of the size indexed: a copy that shrank since must not leave a short
  // output that looks merged.
  if (!copy_descriptor(first_whole, output_fd, index.file_size())) cleanup_and_exit(1);

  const long member_count = long(index.entries().size());
  for (long number = 1; number <= member_count; ++number)
    merge_member(number, index, sizes, fds, filenames, terminator, threads);

  if (close_output(&first_stat)) return 1;
  if (verbosity_level >= 1) std::printf("Input files merged successfully.\n");
  return 0;
}
