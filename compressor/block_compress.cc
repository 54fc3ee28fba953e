#include "block_compress.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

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
  in_file = plan_file_blocks();
  queue.emplace(threads, blocks_per_worker * threads,
                [this](Block_input& input, int) { return code_block(input); });
}

bool Block_compressor::plan_file_blocks() {
  struct stat st;
  if (fstat(input_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file the system makes up as it is read (in /proc or /sys) may be
  // longer or shorter than its size says, and has no blocks on disk: it is
  // read as a pipe is.
  if (st.st_blocks == 0) return false;
  const off_t start = lseek(input_fd, 0, SEEK_CUR);
  if (start < 0 || start >= st.st_size) return false;
  file_offset = uint64_t(start);
  file_end = uint64_t(st.st_size);
  return true;
}

Block_compressor::~Block_compressor() {
  const int saved_errno = errno;
  abandoned = true;
  queue.reset();
  errno = saved_errno;
}

bool Block_compressor::next(Coded_block& block) {
  while (!input_ended && queue->has_room()) {
    Block_input input = next_block();
    // An empty input still becomes one (empty) member.
    if (!input.in_file && input.data.empty() && blocks_read > 0) break;
    ++blocks_read;
    queue->submit(std::move(input));
  }
  if (queue->empty()) {
    // The descriptor is left where reading the input would leave it, for a
    // caller that goes on reading the same standard input.
    if (in_file) lseek(input_fd, off_t(file_offset), SEEK_SET);
    return false;
  }
  block = queue->take();
  if (block.read_error != nullptr) {
    errno = block.read_errno;
    throw Error{block.read_error};
  }
  return true;
}

Block_input Block_compressor::next_block() {
  if (!in_file) return {read_block()};
  const uint64_t size = std::min(block_size, file_end - file_offset);
  Block_input input{{}, true, file_offset, size};
  file_offset += size;
  if (file_offset == file_end) {
    // What was added to the file meanwhile is compressed too, as a read
    // to its end would have found it.
    struct stat st;
    if (fstat(input_fd, &st) == 0 && uint64_t(st.st_size) > file_end)
      file_end = uint64_t(st.st_size);
    else
      input_ended = true;
  }
  return input;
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

Coded_block Block_compressor::code_block(Block_input& input) const {
  if (!input.in_file)
    return code_members(Byte_source(input.data.data(), input.data.size()), input.data.size(),
                        &input.data);
  const auto failed = [](const char* message, int read_errno) {
    Coded_block block;
    block.read_error = message;
    block.read_errno = read_errno;
    return block;
  };
  try {
    Coded_block block = code_members(Byte_source(input_fd, input.offset, size_t(input.size)),
                                     input.size, nullptr);
    uint64_t coded = 0;
    for (const Coded_member& member : block.members) coded += member.data_size;
    // A block longer than the window ends early where the file does.
    if (block.encoder_error || coded == input.size) return block;
    return failed(input_shrank_message, 0);
  } catch (const Error& error) {
    return failed(error.message, error.message == input_shrank_message ? 0 : errno);
  }
}

// `data`, if not null, holds the block, dropped as soon as it is not needed.
Coded_block Block_compressor::code_members(Byte_source source, uint64_t block_bytes,
                                           std::vector<uint8_t>* data) const {
  Coded_block block;
  uint64_t coded_bytes = 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(member_reserve(block_bytes));
  {
    const auto encoder = make_encoder(settings, source, Byte_sink(bytes, abandoned));
    // A block no longer than the window (the default: two dictionaries) is
    // all in the encoder now, and the block itself is not needed.
    if (data != nullptr && encoder->input_ended) drop(*data);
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
  if (data != nullptr) drop(*data);
  return block;
}
