#include "members_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "file_io.h"
#include "header_check.h"
#include "member_format.h"
#include "member_tester.h"
#include "recovery_helpers.h"

namespace {

// What the jobs in flight may hold: compressed bytes and decoded data.
constexpr int64_t memory_budget = int64_t{1} << 30;

}  // namespace

Members_ahead::Decoded::~Decoded() {
  if (fd >= 0) close(fd);
}

Members_ahead::Members_ahead(int infd, const std::vector<Index_entry>& entries,
                             std::vector<size_t> wanted, const Byte_range& range, int threads)
    : infd(infd),
      entries(entries),
      wanted(std::move(wanted)),
      range(range),
      queue(threads, 2 * threads, [](Job& job, int) { return decode(job); }) {}

// The member's bytes and the data it writes.
int64_t Members_ahead::cost(size_t k) const {
  const Index_entry& entry = entries[wanted[k]];
  const int64_t data = std::min(range.end(), entry.data.end()) - std::max(range.pos, entry.data.pos);
  return entry.member.size + data;
}

void Members_ahead::submit_ahead() {
  while (next_submitted < wanted.size() && queue.has_room()) {
    const int64_t needed = cost(next_submitted);
    if (needed <= memory_budget && held + needed > memory_budget) return;  // once others are written
    const Index_entry& entry = entries[wanted[next_submitted]];
    Job job{&entry, nullptr, uint64_t(std::max<int64_t>(0, range.pos - entry.data.pos)),
            uint64_t(std::min(range.end() - entry.data.pos, entry.data.size)), 0};
    if (needed <= memory_budget) {
      job.bytes.reset(new uint8_t[size_t(entry.member.size)]);
      // A member that cannot be read is left to the caller, who says why.
      if (!seek_to(infd, entry.member.pos) ||
          read_fully(infd, job.bytes.get(), int(entry.member.size)) != int(entry.member.size))
        job.bytes.reset();
    }
    job.cost = job.bytes ? needed : 0;
    held += job.cost;
    queue.submit(std::move(job));
    ++next_submitted;
  }
}

Members_ahead::Decoded Members_ahead::decode(const Job& job) {
  Decoded decoded;
  decoded.cost = job.cost;
  if (!job.bytes) return decoded;
  Member_header header;
  std::memcpy(header.bytes, job.bytes.get(), header_size);
  if (header_error(header) != nullptr) return decoded;
  const int fd = memfd_create("qorvfix-range", MFD_CLOEXEC);
  if (fd < 0) return decoded;
  decoded.fd = fd;
  const int size = int(job.entry->member.size);
  try {
    Member_tester tester(job.bytes.get(), size, header.dict_size(), fd, job.write_begin,
                         job.write_end);
    // A stream that ends with a code other than 0 has a message to go with
    // it, which the caller's decoder gives.
    if (tester.test_decode() == decode_ok && tester.final_code() == 0) return decoded;
  } catch (const Error&) {  // the buffer could not grow
  } catch (const std::bad_alloc&) {
  }
  close(decoded.fd);
  decoded.fd = -1;
  return decoded;
}

bool Members_ahead::write_next() {
  submit_ahead();
  const Decoded decoded = queue.take();
  held -= decoded.cost;
  if (decoded.fd < 0) return false;
  constexpr int piece = 65536;
  const auto buffer = std::make_unique<uint8_t[]>(piece);
  if (lseek(decoded.fd, 0, SEEK_SET) != 0) throw Error{"Read error"};
  while (true) {
    const int got = read_fully(decoded.fd, buffer.get(), piece);
    if (got < piece && errno != 0) throw Error{"Read error"};
    if (got > 0 && write_fully(output_fd, buffer.get(), got) != got) throw Error{"Write error"};
    if (got < piece) return true;
  }
}
