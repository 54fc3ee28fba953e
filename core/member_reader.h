// Member_reader hands out the members of a file, one job at a time, for the
// workers that decode members at once: through the member index when the
// file has one, leaving the reading to the workers, else reading ahead and
// finding each member's end as the bytes come in, where a trailer
// whose member size is the distance back to the member's header is
// followed by the next header or by the end of the input. A member that
// does not look whole and clean, or would take more memory than allowed,
// ends the reading; what was read and not handed out is then the rest,
// for the file decoder to go on with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "member_index.h"
#include "member_job.h"

class Member_reader {
 public:
  // `index` (null to find the ends in the input) must outlive the reader.
  // No member whose member_job_cost exceeds `job_limit` is handed out.
  Member_reader(int fd, const Member_index* index, uint64_t job_limit)
      : fd(fd), index(index), job_limit(job_limit) {}

  // Whether the next member's header is read, passes, and is not the end
  // of the input.
  bool header_ahead();
  // The next member, or nothing from the first one that is not handed out on.
  std::optional<Member_job> next();
  // The bytes read and not handed out, in input order (none through the
  // index). Call once, after next() gave nothing.
  std::vector<uint8_t> rest();

 private:
  std::optional<Member_job> next_indexed();
  std::optional<Member_job> next_found();
  // Reads on behind the buffer; false when the input had ended.
  bool read_more();
  size_t find_end();
  Member_bytes copy_member(size_t end) const;

  const int fd;
  const Member_index* const index;
  const uint64_t job_limit;
  bool stopped = false;
  size_t entry = 0;  // the next index entry
  int64_t pos = 0;   // the input position of the next member
  // buffer[start, end) is read and not handed out; buffer[start] is at pos.
  std::vector<uint8_t> buffer;
  size_t start = 0;
  bool input_ended = false;
  size_t resume = 0;  // where find_end goes on, counted from start
};
