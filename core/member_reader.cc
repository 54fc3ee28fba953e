#include "member_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "member_format.h"
#include "member_job.h"

namespace {

// Read in pieces of this size while looking for a member's end; no member
// is looked for past `find_limit` bytes.
constexpr size_t read_piece = size_t{1} << 18;
constexpr size_t find_limit = size_t{64} << 20;

}  // namespace

std::optional<Member_job> Member_reader::next() {
  if (stopped) return std::nullopt;
  const std::optional<Member_job> job = index != nullptr ? next_indexed() : next_found();
  if (!job || job->cost > job_limit) {
    stopped = true;
    return std::nullopt;
  }
  // Taken: the member is no longer in buffer, nor the index's next entry.
  if (index != nullptr) ++entry;
  else start += job->size();
  pos += int64_t(job->size());
  return job;
}

std::vector<uint8_t> Member_reader::rest() {
  buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(start));
  start = 0;
  return std::move(buffer);
}

std::optional<Member_job> Member_reader::next_indexed() {
  const std::vector<Index_entry>& entries = index->entries();
  if (entry == entries.size()) return std::nullopt;
  const Index_entry& member = entries[entry];
  if (member.member.pos != pos) return std::nullopt;
  const uint64_t cost = member_job_cost(uint64_t(member.member.size), uint64_t(member.data.size));
  return Member_job{.fd = fd, .range = member.member, .cost = cost};
}

bool Member_reader::header_ahead() {
  if (index != nullptr) return entry < index->entries().size();
  // A header that ends the input is an error of its own, not a member.
  while (buffer.size() - start <= size_t(header_size))
    if (!read_more()) return false;
  Member_header header;
  std::memcpy(header.bytes, buffer.data() + start, header_size);
  return header.check();
}

std::optional<Member_job> Member_reader::next_found() {
  if (!header_ahead()) return std::nullopt;
  resume = min_member_size;
  while (true) {
    const size_t end = find_end();
    if (end != 0) {
      const Member_bytes member = copy_member(end);
      return Member_job{.bytes = member, .cost = member_job_cost(*member)};
    }
    // Once the input has ended, find_end has seen whether it ends a member.
    if (input_ended || buffer.size() - start > find_limit) return std::nullopt;
    read_more();
  }
}

bool Member_reader::read_more() {
  if (input_ended) return false;
  if (start > 0 && start >= buffer.size() / 2) {
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(start));
    start = 0;
  }
  // One read, taking what a pipe holds now: a whole piece may never come
  // while the file decoder would go on with what it has.
  const size_t old_size = buffer.size();
  buffer.resize(old_size + read_piece);
  ssize_t got;
  do got = ::read(fd, buffer.data() + old_size, read_piece);
  while (got < 0 && errno == EINTR);
  buffer.resize(old_size + size_t(std::max<ssize_t>(got, 0)));
  // A read error ends the input here; the file decoder meets it again.
  input_ended = got <= 0;
  return got > 0;
}

// Candidate ends are the positions after a zero byte: a trailer ends in the
// top byte of its member size, which is zero for any member this takes.
// Returns 0 when the bytes read hold no end from `resume` on, or when the
// bytes after a candidate are not all read yet; `resume` is then where the
// search goes on once more is read.
size_t Member_reader::find_end() {
  const size_t size = buffer.size();
  for (size_t end = start + resume; end <= size; ++end) {
    const void* zero = std::memchr(buffer.data() + end - 1, 0, size - (end - 1));
    if (zero == nullptr) break;
    end = size_t(static_cast<const uint8_t*>(zero) - buffer.data()) + 1;
    Member_trailer trailer;
    std::memcpy(trailer.bytes, buffer.data() + end - trailer_size, trailer_size);
    if (trailer.member_size() != end - start) continue;
    if (size - end < size_t(magic_size) && !input_ended) {
      resume = end - start;
      return 0;
    }
    // A stream of one member is left to the file decoder, which needs no
    // room for the whole data.
    if (end == size && pos > 0) return end;
    if (size - end >= size_t(magic_size) &&
        std::memcmp(buffer.data() + end, qorv_magic, magic_size) == 0)
      return end;
  }
  resume = std::max(resume, size + 1 - start);
  return 0;
}

Member_bytes Member_reader::copy_member(size_t end) const {
  return std::make_shared<std::vector<uint8_t>>(buffer.begin() + std::ptrdiff_t(start),
                                                buffer.begin() + std::ptrdiff_t(end));
}
