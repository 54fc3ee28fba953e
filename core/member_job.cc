/*
 * Decodes one member held whole in memory and passes its data on only if header, stream and
 * trailer agree. The trailer is read first, because the data size it states sets the dictionary's
 * size; the stream then runs under hooks that can end it early, and the sizes and CRC are compared
 * last. Failures, lack of memory included, come back as a default result whose clean is false.
 */
#include "member_job.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder_dictionary.h"
#include "file_io.h"
#include "member_format.h"
#include "member_stream.h"
#include "memory_source.h"

namespace {

// The member must hold at least a trailer, or the subtraction wraps; both callers test
// min_member_size first.
Member_trailer trailer_of(const std::vector<uint8_t>& member) {
  Member_trailer trailer;
  std::memcpy(trailer.bytes, member.data() + member.size() - trailer_size, trailer_size);
  return trailer;
}

uint64_t dictionary_size_for(uint64_t data_size) {
  return std::max<uint64_t>(data_size, min_dict_size);
}

// Holds new matches to the header's dictionary size, which the worker's
// dictionary may exceed, and stops the loop once the data has outgrown
// its trailer (the member is not clean then) or the run is abandoned.
struct Worker_hooks : No_packet_hooks {
  Worker_hooks(uint32_t dict_size, uint64_t data_size, const std::atomic<bool>& abandoned)
      : dict_size(dict_size), data_limit(data_size), abandoned(abandoned) {}

  template <class Decoder, class Dictionary>
  bool stop(const Decoder&, const Dictionary& dict) {
    // Reaching the limit exactly is allowed, as the end marker is still to be read: with 100 bytes
    // stated, position 100 goes on and 101 stops.
    return dict.data_position() > data_limit || abandoned.load(std::memory_order_relaxed);
  }
  void match(uint32_t distance, int) {
    // Distances are bytes back minus one, so a size of 4096 admits 4095 and refuses 4096. A hook
    // here cannot end the loop itself; the zero limit makes stop() do so at the next packet.
    if (distance >= dict_size) beyond_dictionary = true, data_limit = 0;
  }

  const uint32_t dict_size;
  uint64_t data_limit;
  const std::atomic<bool>& abandoned;
  bool beyond_dictionary = false;
};

// Null when the member cannot be read whole, or there is no room for it.
Member_bytes read_member(int fd, Byte_range range) {
  // The upper bound also keeps the int conversions below in range.
  if (range.size < 0 || uint64_t(range.size) > max_job_data_size) return nullptr;
  try {
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(range.size));
    if (pread_fully(fd, bytes->data(), int(range.size), range.pos) != int(range.size))
      return nullptr;
    return bytes;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

uint64_t member_job_cost(const std::vector<uint8_t>& member) {
  if (member.size() < size_t(min_member_size)) return member.size();
  return member_job_cost(member.size(), trailer_of(member).data_size());
}

uint64_t member_job_cost(uint64_t member_size, uint64_t data_size) {
  return member_size + dictionary_size_for(data_size);
}

Decoded_member decode_member_job(const Member_job& job, const std::atomic<bool>& abandoned) {
  const Member_bytes bytes = job.bytes != nullptr ? job.bytes : read_member(job.fd, job.range);
  if (bytes == nullptr) return {};
  return decode_member_in_memory(*bytes, abandoned);
}

Decoded_member decode_member_in_memory(const std::vector<uint8_t>& member,
                                       const std::atomic<bool>& abandoned) {
  if (member.size() < size_t(min_member_size) || member.size() > max_job_data_size) return {};
  Member_header header;
  std::memcpy(header.bytes, member.data(), header_size);
  const Member_trailer trailer = trailer_of(member);
  const uint64_t data_size = trailer.data_size();
  // The stated size is still unproven, so it is bounded before memory is taken for it.
  if (!header.check() || data_size > max_job_data_size) return {};
  try {
    Decoder_dictionary dict(uint32_t(dictionary_size_for(data_size)), -1);
    Memory_source source(member.data(), int(member.size()), header_size);
    Worker_hooks hooks(header.dict_size(), data_size, abandoned);
    int marker_length = 0;
    if (decode_stream(source, dict, hooks, marker_length) != decode_ok || hooks.beyond_dictionary)
      return {};
    // Three stray bytes between end marker and trailer would make this sum three less than
    // member.size().
    const uint64_t member_size = uint64_t(source.position()) + trailer_size;
    if (member_size != member.size() ||
        compare_trailer(trailer, dict.crc(), dict.data_position(), member_size).any())
      return {};
    return {true, dict.shared_buffer(), data_size, header.dict_size(), trailer.crc(),
            source.final_code()};
  } catch (const std::bad_alloc&) {
    return {};  // the file decoder, whose dictionary may be smaller, decides
  }
}
