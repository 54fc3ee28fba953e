#include "parallel_decompress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <optional>

#include "decompress.h"
#include "file_io.h"
#include "member_format.h"
#include "member_index.h"
#include "member_job.h"
#include "member_reader.h"
#include "messages.h"
#include "progress.h"
#include "work_queue.h"

namespace {

// The memory the members in flight may take, per worker: their bytes and
// their data. One member alone may take all the workers' share.
constexpr uint64_t memory_per_worker = uint64_t{64} << 20;

// The index, when the file is seekable from its start and has one; the
// descriptor is back at the start either way.
std::optional<Member_index> index_from_start(int infd) {
  if (lseek(infd, 0, SEEK_CUR) != 0) return std::nullopt;
  std::optional<Member_index> index;
  index.emplace(infd, Index_options{.ignore_trailing = true, .loose_trailing = true});
  if (lseek(infd, 0, SEEK_SET) != 0) throw Error{"Read error"};
  if (index->status() != 0) index.reset();
  return index;
}

// Sets the flag when the run leaves, so that workers still decoding members
// that will not be written stop at their next packet.
struct Abandon_on_exit {
  std::atomic<bool>& abandoned;
  ~Abandon_on_exit() { abandoned = true; }
};

void write_member(const Decoded_member& member) {
  if (output_fd < 0) return;
  const int size = int(member.data_size);
  if (write_fully(output_fd, member.data.get(), size) != size) throw Error{"Write error"};
}

}  // namespace

Decoder_handover decode_members_at_once(int infd, const Name_printer& printer,
                                        int64_t percent_unit, int threads) {
  Decoder_handover handover;
  const std::optional<Member_index> index = index_from_start(infd);
  if (index && index->entries().size() < 2) return handover;

  const uint64_t budget = std::min<uint64_t>(uint64_t(threads) * memory_per_worker, max_job_data_size);
  Member_reader reader(infd, index ? &*index : nullptr, budget);
  // Nothing below ends the process: failures are thrown, so the workers
  // are joined before any clean-up exit runs.
  std::atomic<bool> abandoned = false;
  Work_queue<Member_job, Decoded_member> queue(
      threads, 4 * threads,
      [&abandoned](Member_job& job, int) { return decode_member_job(job, abandoned); });
  const Abandon_on_exit abandon{abandoned};  // before the queue joins its workers
  std::deque<Member_job> in_flight;
  uint64_t in_flight_cost = 0;
  std::optional<Member_job> unclean;
  // Named as soon as the file decoder would, before a member may be read whole.
  if (reader.header_ahead()) announce_member(printer, true);
  while (true) {
    while (queue.has_room() && (queue.empty() || in_flight_cost < budget)) {
      std::optional<Member_job> job;
      try {
        job = reader.next();
      } catch (const std::bad_alloc&) {
      }
      if (!job) break;
      in_flight_cost += job->cost;
      in_flight.push_back(*job);
      // The compressed size foretells the decoding time.
      const uint64_t decoding_cost = job->size();
      queue.submit(std::move(*job), decoding_cost);
    }
    if (queue.empty()) break;
    const Decoded_member decoded = queue.take();
    Member_job member = std::move(in_flight.front());
    in_flight.pop_front();
    in_flight_cost -= member.cost;
    if (!decoded.clean) {
      unclean = std::move(member);
      break;
    }
    announce_member(printer, handover.first_member);
    if (progress_wanted())
      draw_progress_figure(uint64_t(handover.file_pos + header_size), uint64_t(percent_unit), printer);
    write_member(decoded);
    const uint64_t member_size = member.size();
    report_member_success(printer, decoded.dict_size, decoded.data_size, member_size, decoded.crc,
                          decoded.final_code);
    conclude_member(printer);
    handover.file_pos += int64_t(member_size);
    handover.first_member = false;
  }
  // Through the index nothing was read: the file decoder reads on from the
  // first member not written.
  if (index) {
    if (lseek(infd, handover.file_pos, SEEK_SET) != handover.file_pos) throw Error{"Read error"};
    return handover;
  }
  if (unclean) in_flight.push_front(std::move(*unclean));
  for (const Member_job& member : in_flight)
    handover.replay.insert(handover.replay.end(), member.bytes->begin(), member.bytes->end());
  const std::vector<uint8_t> rest = reader.rest();
  handover.replay.insert(handover.replay.end(), rest.begin(), rest.end());
  return handover;
}
