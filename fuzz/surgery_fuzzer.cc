// Dumps, strips, splits and removes the blocks of an arbitrary small file,
// in a scratch directory (under /dev/shm where there is one, since remove
// flushes its output). First byte: --ignore-errors, --trailing-error and
// --loose-trailing; then a member list up to a zero byte; the rest is the
// file.
//
// No operation may end the run, and none but remove may change the file.
// Split's files hold the file in order. Remove must give exactly what strip
// wrote (the blocks not selected, and the trailing data unless selected),
// or, when strip left nothing because every block is selected, refuse with
// status 2 and leave the file as it was; when the file cannot be indexed,
// both fail alike. Dump and strip together hold every byte of the file once.
// No new file is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_limit.h"
#include "dump_strip.h"
#include "fuzz_input.h"
#include "member_selection.h"
#include "messages.h"
#include "program.h"
#include "remove.h"
#include "split.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each input, removed when the input is done.
class Scratch_directory {
 public:
  Scratch_directory() {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string name = (base / "qorv_surgery_XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    path = name;
  }
  ~Scratch_directory() { fs::remove_all(path); }

  fs::path path;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) std::abort();
}

struct Flags {
  bool ignore_errors;
  bool ignore_trailing;
  bool loose_trailing;
};

int dump_or_strip(const fs::path& file, const fs::path& output, const Member_selection& sel,
                  const Flags& flags, bool strip) {
  return run_dump_or_strip({file.string()}, output.string(), sel, true, flags.ignore_errors,
                           flags.ignore_trailing, flags.loose_trailing, strip);
}

// The block files split wrote, joined in the order of their numbers, which
// all have the same count of digits. They are deleted.
std::string take_split_files(const fs::path& directory) {
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const fs::path& name : names) {
    const std::string block = contents(name);
    FUZZ_CHECK(!block.empty());
    joined += block;
    fs::remove(name);
  }
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint8_t settings = input.take_byte();
  const Flags flags{bool(settings & 1), !(settings & 2), bool(settings & 4)};
  const std::string_view rest = input.rest();
  const size_t list_end = std::min(rest.find('\0'), rest.size());
  const std::string list(rest.substr(0, list_end));
  const std::string_view file = rest.substr(std::min(list_end + 1, rest.size()));
  if (asks_for_large_dictionary(file)) return -1;
  select_program(recovery_program);
  verbosity_level = -1;
  Member_selection sel;
  if (read_member_selection(sel, list.c_str()).any()) return -1;

  const Scratch_directory scratch;
  const fs::path& directory = scratch.path;
  const fs::path in = directory / "in.qv", dumped = directory / "dumped",
                 stripped = directory / "stripped", split_dir = directory / "split";
  fs::create_directory(split_dir);
  write_file(in, file);

  const int dump_status = dump_or_strip(in, dumped, sel, flags, false);
  const int strip_status = dump_or_strip(in, stripped, sel, flags, true);
  FUZZ_CHECK(dump_status == strip_status && (dump_status == 0 || dump_status == 2));
  const int split_status = run_split(in.string(), (split_dir / "").string(), true);
  FUZZ_CHECK(contents(in) == file);
  const std::string blocks = take_split_files(split_dir);
  FUZZ_CHECK(split_status == 0 ? blocks == file : blocks.empty());

  const std::string dump_output = contents(dumped), strip_output = contents(stripped);
  if (strip_status == 0 && !strip_output.empty())
    FUZZ_CHECK(dump_output.size() + strip_output.size() == file.size());
  const int remove_status = run_remove({in.string()}, sel, flags.ignore_errors,
                                       flags.ignore_trailing, flags.loose_trailing);
  const std::string removed = contents(in);
  if (strip_status != 0) {
    FUZZ_CHECK(remove_status == strip_status && removed == file);
  } else if (strip_output.empty()) {
    FUZZ_CHECK(remove_status == 2 && removed == file);
  } else {
    FUZZ_CHECK(remove_status == 0 && removed == strip_output);
  }
  size_t entries = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(directory))
    ++entries;
  // The file, split's directory and, unless the file could not be indexed,
  // the two outputs.
  FUZZ_CHECK(entries == (strip_status == 0 ? 4u : 2u));
  return 0;
}
