// Builds the member index of an arbitrary file in both programs' variants.
// First byte: the variant and the index's four flags; with the recovery
// tool's variant two more bytes may set max_pos. The rest is the file.
//
// A failed index holds no entries and says why. A good one holds members in
// file order whose headers and trailers are on the file where it says, data
// laid end to end from 0, no gaps unless they are tolerated, nothing behind
// the last member unless trailing data is, and at most one truncated tail
// entry, at the end, when gaps are tolerated.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "member_format.h"
#include "member_index.h"
#include "memory_file.h"
#include "program.h"

namespace {

// Whether the entry is a member whose header and trailer say what it says.
bool holds_member(std::string_view file, const Index_entry& entry, const Index_options& flags) {
  if (entry.member.size < min_member_size) return false;
  Member_header header;
  file.substr(size_t(entry.member.pos), header_size).copy(reinterpret_cast<char*>(header.bytes), header_size);
  Member_trailer trailer;
  file.substr(size_t(entry.member.end() - trailer_size), trailer_size)
      .copy(reinterpret_cast<char*>(trailer.bytes), trailer_size);
  const bool header_good = header.check_magic() && header.check_version() &&
                           (flags.ignore_bad_dict || header.check_dict_size());
  return header_good && header.dict_size() == entry.dict_size &&
         trailer.member_size() == uint64_t(entry.member.size) &&
         trailer.data_size() == uint64_t(entry.data.size) &&
         (!program().index_checks_plausibility || trailer_plausible(trailer));
}

// A truncated last member: the beginning of a header, no data.
bool is_tail_entry(std::string_view file, const Index_entry& entry) {
  Member_header tail;
  file.substr(size_t(entry.member.pos), header_size).copy(reinterpret_cast<char*>(tail.bytes), header_size);
  return entry.data.size == 0 && tail.check_prefix(int(std::min<int64_t>(entry.member.size, magic_size)));
}

void check_entries(std::string_view file, const std::vector<Index_entry>& entries, const Index_options& flags) {
  const int64_t indexed_end = flags.max_pos > 0 ? flags.max_pos : int64_t(file.size());
  int64_t member_end = 0, data_end = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Index_entry& entry = entries[i];
    FUZZ_CHECK(entry.member.pos >= member_end && entry.member.size > 0);
    FUZZ_CHECK(entry.member.end() <= indexed_end);
    if (!flags.ignore_gaps) FUZZ_CHECK(entry.member.pos == member_end);
    FUZZ_CHECK(entry.data.pos == data_end && entry.data.size >= 0);
    if (!holds_member(file, entry, flags))
      FUZZ_CHECK(flags.ignore_gaps && i + 1 == entries.size() && is_tail_entry(file, entry));
    member_end = entry.member.end();
    data_end = entry.data.end();
    FUZZ_CHECK(data_end >= 0);
  }
  if (!flags.ignore_trailing && !flags.ignore_gaps) FUZZ_CHECK(member_end == indexed_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint8_t settings = input.take_byte();
  const bool recovery = settings & 1;
  // The compressor builds its index only for listing, with the two trailing flags.
  Index_options flags{bool(settings & 2), bool(settings & 4), recovery && (settings & 8),
              recovery && (settings & 16), 0};
  const uint64_t max_pos = recovery && (settings & 32) ? input.take_number(2) : 0;
  const std::string_view file = input.rest();
  flags.max_pos = int64_t(max_pos % (file.size() + 1));
  select_program(recovery ? recovery_program : compressor_program);

  const Memory_file memory(file);
  const Member_index index(memory.fd(), flags);
  FUZZ_CHECK(index.file_size() == int64_t(file.size()));
  if (index.status() != 0) {
    FUZZ_CHECK(index.status() == 2);  // reading a memory file cannot fail
    FUZZ_CHECK(index.entries().empty() && !index.error_text().empty());
    return 0;
  }
  FUZZ_CHECK(index.error_text().empty() && !index.entries().empty());
  check_entries(file, index.entries(), flags);
  return 0;
}
