// The member index of one file built from several copies of it at once, for
// merging copies none of which can be indexed alone. It walks from the end
// like the index of one file, but at every step any copy may supply the
// trailer and any copy the header that place a member. Dictionary sizes are
// not looked at, so every entry's is 0.
//
// Until the last member is found, the bytes at the end are trailing data,
// given up one byte at a time: the last member ends at the highest position
// where some copy's trailer and some copy's header place one. That position
// is searched for in blocks read backwards from each copy, so a long tail
// costs one read per block and copy instead of one per byte and copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "member_format.h"
#include "member_index.h"

namespace {

constexpr int block_size = 16384;
constexpr const char* header_read_text = "Error reading member header: ";
constexpr const char* trailer_read_text = "Error reading member trailer: ";

bool trailer_usable(const Member_trailer& trailer, int64_t end) {
  return trailer.member_size() <= uint64_t(end) && trailer_plausible(trailer);
}

enum class Found { no, yes, read_error };

// Whether some copy holds a header with the magic and version at pos.
Found good_header_at(const std::vector<int>& fds, int64_t pos) {
  for (const int fd : fds) {
    Member_header header;
    if (read_at(fd, header.bytes, header_size, pos) != header_size) return Found::read_error;
    if (header.check_magic() && header.check_version()) return Found::yes;
  }
  return Found::no;
}

// Tries the copies' trailers ending at end in order, each with every copy's
// header; on a find, trailer holds the one that placed the member.
// `trailer_of` fills the trailer of a copy, false on a short read.
template <typename Trailer_source>
Found place_member(const std::vector<int>& fds, int64_t end, Member_trailer& trailer,
                   Trailer_source trailer_of, const char*& error) {
  for (size_t copy = 0; copy < fds.size(); ++copy) {
    if (!trailer_of(copy, trailer)) {
      error = trailer_read_text;
      return Found::read_error;
    }
    if (!trailer_usable(trailer, end)) continue;
    const Found found = good_header_at(fds, end - int64_t(trailer.member_size()));
    if (found == Found::read_error) error = header_read_text;
    if (found != Found::no) return found;
  }
  return Found::no;
}

// The copies' bytes of one block, each read only when a candidate needs it.
// Consecutive blocks overlap by a trailer's size less one byte, so that
// every candidate end has its whole trailer inside one block.
class Backward_blocks {
 public:
  explicit Backward_blocks(const std::vector<int>& fds)
      : fds_(fds), bytes_(fds.size(), std::vector<uint8_t>(block_size)), loaded_(fds.size()) {}

  // Moves to the block that ends at end.
  void start_block(int64_t end) {
    end_ = end;
    pos_ = std::max<int64_t>(0, end - block_size);
    loaded_.assign(fds_.size(), false);
  }
  int64_t pos() const { return pos_; }
  // The next block ends where this one's lowest candidate's trailer ends.
  int64_t next_end() const { return pos_ + trailer_size - 1; }

  bool trailer(size_t copy, int64_t end, Member_trailer& trailer) {
    if (!loaded_[copy]) {
      const int size = int(end_ - pos_);
      if (read_at(fds_[copy], bytes_[copy].data(), size, pos_) != size) return false;
      loaded_[copy] = true;
    }
    std::memcpy(trailer.bytes, &bytes_[copy][size_t(end - trailer_size - pos_)], trailer_size);
    return true;
  }

 private:
  const std::vector<int>& fds_;
  std::vector<std::vector<uint8_t>> bytes_;
  std::vector<bool> loaded_;
  int64_t pos_ = 0, end_ = 0;
};

// The end of the last member: the highest position from pos down to the
// smallest member's size where a member is placed; 0 when there is none.
int64_t find_last_member_end(const std::vector<int>& fds, int64_t pos, Member_trailer& trailer,
                             const char*& error) {
  Backward_blocks blocks(fds);
  for (int64_t block_end = pos; block_end >= min_member_size; block_end = blocks.next_end()) {
    blocks.start_block(block_end);
    const int64_t lowest = std::max<int64_t>(blocks.pos() + trailer_size, min_member_size);
    for (int64_t end = block_end; end >= lowest; --end) {
      const auto trailer_of = [&](size_t copy, Member_trailer& t) {
        return blocks.trailer(copy, end, t);
      };
      const Found found = place_member(fds, end, trailer, trailer_of, error);
      if (found == Found::yes) return end;
      if (found == Found::read_error) return -1;
    }
    if (blocks.pos() == 0) break;
  }
  return 0;
}

}  // namespace

bool tail_begins_like_member(const std::vector<int>& fds, int64_t pos, int64_t file_size) {
  const int size = int(std::min<int64_t>(file_size - pos, header_size));
  for (const int fd : fds) {
    Member_header tail;
    if (read_at(fd, tail.bytes, size, pos) == size && tail.check_prefix(std::min(size, magic_size)))
      return true;
  }
  return false;
}

Member_index::Member_index(const std::vector<int>& fds, int64_t file_size)
    : error_text_(), file_size_(file_size), status_(0) {
  build_over_copies(fds);
}

void Member_index::build_over_copies(const std::vector<int>& fds) {
  const int64_t file_size = file_size_;
  if (file_size < 0) return fail_errno("Input file is not seekable: ");
  if (file_size < min_member_size) return fail("Input file is too short.");
  const Found first = good_header_at(fds, 0);
  if (first == Found::read_error) return fail_errno(header_read_text);
  if (first == Found::no) return fail("Bad magic number (file not in qorv format).");

  Member_trailer trailer;
  const char* error = nullptr;
  const int64_t last_end = find_last_member_end(fds, file_size, trailer, error);
  if (last_end < 0) return fail_errno(error);
  if (last_end == 0) return fail("Can't create file index.");
  if (last_end < file_size && tail_begins_like_member(fds, last_end, file_size))
    return fail("Last member in input file is truncated or corrupt.");
  int64_t pos = last_end - int64_t(trailer.member_size());
  append_member(trailer, pos, 0);

  while (pos >= min_member_size) {
    const auto trailer_of = [&](size_t copy, Member_trailer& t) {
      return read_at(fds[copy], t.bytes, trailer_size, pos - trailer_size) == trailer_size;
    };
    const Found found = place_member(fds, pos, trailer, trailer_of, error);
    if (found == Found::read_error) return fail_errno(error);
    if (found == Found::no)
      return fail_at("Member size in trailer may be corrupt at pos ", uint64_t(pos - 8));
    pos -= int64_t(trailer.member_size());
    append_member(trailer, pos, 0);
  }
  if (pos != 0) return fail("Can't create file index.");
  set_data_positions();
}
