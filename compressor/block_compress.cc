#include "block_compress.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "encoder_base.h"
#include "file_io.h"
#include "resident_pages.h"

namespace {

// A block is filled in growing steps, so that a short input from a pipe
// does not cost a whole block of memory.
constexpr size_t first_read = size_t{1} << 20;
constexpr size_t largest_read = size_t{1} << 30;

// Frees a block; its pages first, since the allocator may keep it whole.
void drop(std::vector<uint8_t>& data) {
  release_pages(data.data(), data.size());
  std::vector<uint8_t>().swap(data);
}

}  // namespace

size_t Block_compressor::member_reserve(uint64_t data_left) const {
  // Incompressible data grows by a small fraction of a percent.
  const uint64_t most = data_left + data_left / 32 + 65536;
  return size_t(std::min(most, member_size_limit));
}

Block_compressor::Block_compressor(int input_fd, const Compress_settings& settings,
                                   uint64_t member_size_limit, int threads)
    : input_fd(input_fd),
      settings(settings),
      member_size_limit(member_size_limit),
      block_size(settings.block_size()) {
  queue.emplace(threads, blocks_per_worker * threads,
                [this](std::vector<uint8_t>& data, int) { return code_block(data); });
}

Block_compressor::~Block_compressor() {
  const int saved_errno = errno;
  abandoned = true;
  queue.reset();
  errno = saved_errno;
}

bool Block_compressor::next(Coded_block& block) {
  while (!input_ended && queue->has_room()) {
    std::vector<uint8_t> data = read_block();
    // An empty input still becomes one (empty) member.
    if (data.empty() && blocks_read > 0) break;
    ++blocks_read;
    queue->submit(std::move(data));
  }
  if (queue->empty()) return false;
  block = queue->take();
  return true;
}

std::vector<uint8_t> Block_compressor::read_block() {
  std::vector<uint8_t> data;
  // Room for the whole block at once, but resident only as it is filled: a
  // block grown by copying would leave its smaller copies in the heap.
  data.reserve(size_t(block_size));
  size_t filled = 0;
  while (filled < block_size) {
    data.resize(size_t(std::min<uint64_t>(block_size, std::max(2 * filled, first_read))));
    const int wanted = int(std::min(data.size() - filled, largest_read));
    const int got = read_fully(input_fd, data.data() + filled, wanted);
    filled += size_t(got);
    if (got < wanted) {
      if (errno != 0) throw Error{"Read error"};
      input_ended = true;
      break;
    }
  }
  data.resize(filled);
  return data;
}

Coded_block Block_compressor::code_block(std::vector<uint8_t>& data) const {
  Coded_block block;
  const uint64_t block_bytes = data.size();
  uint64_t coded_bytes = 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(member_reserve(block_bytes));
  {
    const auto encoder =
        make_encoder(settings, Byte_source(data.data(), data.size()), Byte_sink(bytes, abandoned));
    // A block no longer than the window (the default: two dictionaries) is
    // all in the encoder now, and the block itself is not needed.
    if (encoder->input_ended) drop(data);
    while (true) {
      if (!encoder->compress_member(member_size_limit)) {
        block.encoder_error = true;
        break;
      }
      block.members.push_back({std::exchange(bytes, {}), encoder->data_position()});
      if (encoder->data_finished()) break;
      coded_bytes += block.members.back().data_size;
      bytes.reserve(member_reserve(block_bytes - coded_bytes));
      encoder->start_next_member();
    }
  }
  // Nor is it while its members wait their turn.
  drop(data);
  return block;
}
