#include "member_index.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "file_io.h"
#include "header_check.h"
#include "messages.h"
#include "program.h"

namespace {

// The backward search reads aligned blocks and keeps the first bytes of each
// block while it reads the one before, so that a trailer straddling two
// blocks is seen whole and the first bytes behind every candidate end stay
// at hand for the tail rules.
constexpr int search_block_size = 16384;
constexpr int carried_size = 25;

constexpr uint64_t data_size_limit = uint64_t{1} << 63;
constexpr const char* too_long_text = "Data in input file is too long (2^63 bytes or more).";

bool trailer_usable(const Member_trailer& trailer, int64_t end) {
  const uint64_t member_size = trailer.member_size();
  if (member_size > uint64_t(end)) return false;
  return program().index_checks_plausibility ? trailer_plausible(trailer)
                                             : member_size >= min_member_size;
}

}  // namespace

int read_at(int fd, uint8_t* buffer, int size, int64_t pos) {
  if (lseek(fd, pos, SEEK_SET) != pos) return 0;
  return read_fully(fd, buffer, size);
}

bool trailer_plausible(const Member_trailer& trailer) {
  const uint64_t data_size = trailer.data_size();
  const uint64_t member_size = trailer.member_size();
  if ((trailer.crc() == 0) != (data_size == 0)) return false;
  if (member_size < min_member_size) return false;
  // The ratio bounds of the encoder, each skipped when its unsigned
  // arithmetic wrapped.
  const uint64_t max_member_size = (9 * data_size + 7) / 8 + min_member_size;
  if (max_member_size > data_size && member_size > max_member_size) return false;
  const uint64_t max_data_size = 7090 * member_size - 184341;
  if (max_data_size > member_size && data_size > max_data_size) return false;
  return true;
}

Member_index::Member_index(int fd, const Index_options& options) : error_text_(), status_(0) {
  build(fd, options);
}

void Member_index::build(int fd, const Index_options& rules) {
  file_size_ = lseek(fd, 0, SEEK_END);
  if (file_size_ < 0) return fail_errno("Input file is not seekable: ");
  if (file_size_ < min_member_size) return fail("Input file is too short.");

  // The first header is checked even when damage further on is tolerated.
  Member_header header;
  if (read_at(fd, header.bytes, header_size, 0) != header_size)
    return fail_errno("Error reading member header: ");
  if (const char* error = header_error(header, rules.ignore_bad_dict)) return fail(error);

  int64_t pos = rules.max_pos > 0 ? rules.max_pos : file_size_;
  while (pos >= min_member_size) {
    Member_trailer trailer;
    if (read_at(fd, trailer.bytes, trailer_size, pos - trailer_size) != trailer_size)
      return fail_errno("Error reading member trailer: ");
    const bool usable = trailer_usable(trailer, pos);
    if (usable) {
      const int64_t member_pos = pos - int64_t(trailer.member_size());
      if (read_at(fd, header.bytes, header_size, member_pos) != header_size)
        return fail_errno("Error reading member header: ");
      if (header.check(rules.ignore_bad_dict)) {
        append_member(trailer, member_pos, header.dict_size());
        pos = member_pos;
        continue;
      }
      if (!entries_.empty() && !rules.ignore_gaps)
        return fail_at("Bad header at pos ", uint64_t(member_pos));
    } else if (!entries_.empty() && !rules.ignore_gaps) {
      return fail_unusable_trailer(pos);
    }
    if (!scan_back(fd, pos, rules)) return;
  }
  if ((pos > 0 && !rules.ignore_gaps) || entries_.empty()) return fail("Can't create file index.");
  set_data_positions();
}

// Moves pos down to the start of the highest member found below it, deciding
// on the way whether what lies behind that member may stay there.
bool Member_index::scan_back(int fd, int64_t& pos, const Index_options& rules) {
  Member_find find;
  const int64_t end = find_member_end(fd, pos, rules.ignore_bad_dict, find);
  if (end < 0) return false;
  if (end == 0) {
    if (rules.ignore_gaps && !entries_.empty()) {
      pos = 0;  // everything before the members found is a gap
      return true;
    }
    fail_unusable_trailer(pos);
    return false;
  }
  const int64_t member_pos = end - int64_t(find.trailer.member_size());
  if (entries_.empty()) {  // the last member: [end, pos) is its tail
    const int64_t tail_size = pos - end;
    Member_header tail;
    std::memcpy(tail.bytes, find.next_bytes, header_size);
    if (tail.check_prefix(int(std::min<int64_t>(tail_size, magic_size)))) {
      if (!rules.ignore_gaps) {
        fail("Last member in input file is truncated or corrupt.");
        return false;
      }
      // The truncated member is an entry of its own; the loop goes on with
      // the member that ends where it begins, whatever the tail's length.
      entries_.push_back({{0, 0}, {end, tail_size}, tail_size > 5 ? tail.dict_size() : 0});
      pos = end;
      return true;
    }
    if (!rules.ignore_gaps) {
      const int in_place = tail.magic_bytes_in_place();
      if (!rules.loose_trailing && tail_size > 5 && (in_place == 2 || in_place == 3)) {
        fail("Corrupt header in multimember file.");
        return false;
      }
      if (!rules.ignore_trailing) {
        fail("Trailing data not allowed.");
        return false;
      }
    }
  }
  append_member(find.trailer, member_pos, find.dict_size);
  pos = member_pos;
  return true;
}

// Returns the highest end position, from pos down to 20, of a usable trailer
// whose member starts with a header that passes; 0 when there is none, -1
// after a read error (recorded).
int64_t Member_index::find_member_end(int fd, int64_t pos, bool ignore_bad_dict,
                                      Member_find& find) {
  std::vector<uint8_t> buffer(search_block_size + carried_size);
  int64_t block_pos = pos - pos % search_block_size;
  if (pos % search_block_size <= carried_size) block_pos -= search_block_size;
  int read_size = int(pos - block_pos);
  int fill = read_size;
  int highest_end = fill;  // offsets into buffer
  while (true) {
    if (read_at(fd, buffer.data(), read_size, block_pos) != read_size) {
      fail_errno("Error seeking member trailer: ");
      return -1;
    }
    // No member is longer than the position where the buffer ends.
    const uint8_t size_top_limit = uint8_t(uint64_t(block_pos + fill) >> 56);
    for (int i = highest_end; i >= trailer_size; --i) {
      if (buffer[i - 1] > size_top_limit) continue;
      Member_trailer trailer;
      std::memcpy(trailer.bytes, &buffer[i - trailer_size], trailer_size);
      if (trailer.member_size() == 0) {
        // Inside a run of zeros every candidate has member size 0: go on
        // from the first candidate whose size reaches past the run.
        int run_start = i - 8;
        while (run_start > 0 && buffer[run_start - 1] == 0) --run_start;
        i = run_start + 8;
        continue;
      }
      const int64_t end = block_pos + i;
      if (!trailer_usable(trailer, end)) continue;
      Member_header header;
      if (read_at(fd, header.bytes, header_size, end - int64_t(trailer.member_size())) !=
          header_size) {
        fail_errno("Error reading member header: ");
        return -1;
      }
      if (!header.check(ignore_bad_dict)) continue;
      find.trailer = trailer;
      find.dict_size = header.dict_size();
      std::memcpy(find.next_bytes, &buffer[i], std::min(header_size, fill - i));
      return end;
    }
    if (block_pos == 0) return 0;
    std::memmove(&buffer[search_block_size], &buffer[0], carried_size);
    highest_end = search_block_size + carried_size - header_size;
    block_pos -= search_block_size;
    read_size = search_block_size;
    fill = search_block_size + carried_size;
  }
}

void Member_index::append_member(const Member_trailer& trailer, int64_t member_pos,
                                 uint32_t dict_size) {
  // Caught while still unsigned: as a signed size it would turn negative
  // and slip past the check on the data ends. It is an error only once the
  // whole file is indexed, after the errors the search may still meet.
  const bool too_long = trailer.data_size() >= data_size_limit;
  data_too_long_ = data_too_long_ || too_long;
  entries_.push_back({{0, too_long ? 0 : int64_t(trailer.data_size())},
                      {member_pos, int64_t(trailer.member_size())},
                      dict_size});
}

// Puts the entries, found from the end, into file order and lays their data
// end to end from position 0.
void Member_index::set_data_positions() {
  if (data_too_long_) return fail(too_long_text);
  std::reverse(entries_.begin(), entries_.end());
  uint64_t data_end = 0;
  for (Index_entry& entry : entries_) {
    entry.data.pos = int64_t(data_end);
    data_end += uint64_t(entry.data.size);  // both below 2^63: no wrap
    if (data_end >= data_size_limit)
      return fail(too_long_text);
  }
}

uint32_t Member_index::largest_dict_size() const {
  uint32_t largest = 0;
  for (const Index_entry& entry : entries_) largest = std::max(largest, entry.dict_size);
  return largest;
}

long Member_index::block_count(bool count_trailing) const {
  long count = long(entries_.size());
  int64_t previous_end = 0;
  for (const Index_entry& entry : entries_) {
    if (entry.member.pos > previous_end) ++count;  // a gap before this member
    previous_end = entry.member.end();
  }
  if (count_trailing && trailing_size() > 0) ++count;
  return count;
}

void Member_index::fail(const char* msg, int status) {
  entries_.clear();
  error_text_ = msg;
  status_ = status;
}

void Member_index::fail_errno(const char* msg) {
  const int errcode = errno;
  fail(msg, 1);
  error_text_ += std::strerror(errcode);
}

// For the trailer that should end at pos.
void Member_index::fail_unusable_trailer(int64_t pos) {
  fail_at(program().unusable_trailer_text, uint64_t(pos - program().unusable_trailer_offset));
}

void Member_index::fail_at(const char* msg, uint64_t number) {
  char text[80];
  std::snprintf(text, sizeof text, "%s%llu", msg, static_cast<unsigned long long>(number));
  fail(text);
}
