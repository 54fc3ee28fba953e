// Member_index lists the members of a seekable file by walking it from its
// end: each trailer gives its member's size, which leads to the member's
// header and to the trailer of the member before it. A build that fails
// records its message and status instead of throwing, and holds no entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "member_format.h"

struct Byte_range {
  int64_t pos = 0;
  int64_t size = 0;

  int64_t end() const { return pos + size; }
};

struct Index_entry {
  Byte_range data;    // where the member's data lies in the whole uncompressed stream
  Byte_range member;  // where the member lies in the file
  uint32_t dict_size = 0;
};

// Seeks fd to pos and reads size bytes there; returns the count read (0 when
// the seek does not land exactly on pos).
int read_at(int fd, uint8_t* buffer, int size, int64_t pos);

// Whether a trailer's sizes and CRC could belong to a real member.
bool trailer_plausible(const Member_trailer& trailer);

struct Index_options {
  bool ignore_trailing = true;  // bytes behind the last member are accepted
  bool loose_trailing = false;  // a tail with 2 or 3 magic bytes in place is not a corrupt header
  bool ignore_bad_dict = false;  // a header with an invalid dictionary size still counts
  // Stretches belonging to no member are tolerated, and a truncated last
  // member becomes an entry of its own.
  bool ignore_gaps = false;
  int64_t max_pos = 0;  // > 0: only the bytes before max_pos are indexed
};

// Whether the bytes from pos to file_size (at least one) begin like a member
// header in some copy of the file: their first bytes, up to four, are those
// of the magic. A copy whose read comes up short is passed over.
bool tail_begins_like_member(const std::vector<int>& fds, int64_t pos, int64_t file_size);

class Member_index {
 public:
  Member_index() = default;
  Member_index(int fd, const Index_options& options);
  // The index of one file from several copies of it, each file_size bytes
  // long, taking at each step the first copy whose bytes make sense there.
  // Trailing data is skipped, gaps are errors, dictionary sizes are 0.
  Member_index(const std::vector<int>& fds, int64_t file_size);

  const std::vector<Index_entry>& entries() const { return entries_; }
  const std::string& error_text() const { return error_text_; }
  int64_t file_size() const { return file_size_; }
  int status() const { return status_; }  // 0 good, 1 input/output error, 2 format error

  int64_t uncompressed_size() const { return entries_.empty() ? 0 : entries_.back().data.end(); }
  int64_t compressed_size() const { return entries_.empty() ? 0 : entries_.back().member.end(); }
  int64_t trailing_size() const { return std::max<int64_t>(file_size_, 0) - compressed_size(); }
  uint32_t largest_dict_size() const;
  // Members plus gaps, plus the trailing data when count_trailing is set.
  long block_count(bool count_trailing) const;

 private:
  // A member found by the backward search, with the first bytes behind it.
  struct Member_find {
    Member_trailer trailer;
    uint32_t dict_size = 0;
    uint8_t next_bytes[header_size] = {};
  };

  void build(int fd, const Index_options& rules);
  void build_over_copies(const std::vector<int>& fds);
  bool scan_back(int fd, int64_t& pos, const Index_options& rules);
  int64_t find_member_end(int fd, int64_t pos, bool ignore_bad_dict, Member_find& find);
  void append_member(const Member_trailer& trailer, int64_t member_pos, uint32_t dict_size);
  void set_data_positions();
  void fail(const char* msg, int status = 2);
  void fail_errno(const char* msg);
  void fail_at(const char* msg, uint64_t number);
  void fail_unusable_trailer(int64_t pos);

  std::vector<Index_entry> entries_;
  std::string error_text_ = "No index";
  int64_t file_size_ = 0;
  int status_ = 2;
  bool data_too_long_ = false;  // a member holds 2^63 bytes or more
};
