// Compression in blocks, on several threads: the input is cut into blocks
// of the data size, and a worker codes each block, from memory into memory,
// into one member or, under the member size limit, several. What a block
// becomes depends only on its bytes and the settings, so the output is the
// same for any number of workers. A worker reads a block of a regular file
// itself, as it codes, so no block waits in memory for its worker; from a
// pipe the main thread reads the blocks. The main thread takes the members
// back in input order; the work queue bounds how many blocks are read
// ahead or held coded.
//
// Workers touch no object with static storage that std::exit destroys, so
// an error exit while they run (a volume that fails to close) is safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "compress.h"
#include "work_queue.h"

struct Coded_member {
  std::vector<uint8_t> bytes;
  uint64_t data_size = 0;
};

struct Coded_block {
  std::vector<Coded_member> members;
  bool encoder_error = false;  // the encoder refused to code a member
  // Reading the block failed: the message and errno for it.
  const char* read_error = nullptr;
  int read_errno = 0;
};

// A block to code: its bytes, read from a pipe, or its place in a file.
struct Block_input {
  std::vector<uint8_t> data;
  bool in_file = false;
  uint64_t offset = 0, size = 0;
};

class Block_compressor {
 public:
  // Blocks in flight per worker: one being coded, and one read ahead or
  // waiting for an earlier, slower block.
  static constexpr int blocks_per_worker = 2;

  // member_size_limit is as for compress_member.
  Block_compressor(int input_fd, const Compress_settings& settings, uint64_t member_size_limit,
                   int threads);
  // Stops the workers soon and joins them; errno is kept for the report of
  // the failure that may be ending the run.
  ~Block_compressor();
  Block_compressor(const Block_compressor&) = delete;
  Block_compressor& operator=(const Block_compressor&) = delete;

  // The next block's members; false once the input is used up. Throws Error
  // "Read error" (or input_shrank_message), and std::bad_alloc, from here
  // or from a worker.
  bool next(Coded_block& block);

 private:
  // Whether the blocks are read by the workers, from a regular file.
  bool plan_file_blocks();
  Block_input next_block();
  std::vector<uint8_t> read_block();
  Coded_block code_block(Block_input& input) const;
  Coded_block code_members(Byte_source source, uint64_t block_bytes,
                           std::vector<uint8_t>* data) const;
  // Room for the bytes of a member coding up to data_left bytes, reserved
  // at once: growing a member by doubling copies it and leaves holes in the
  // allocator's heap. Pages never written are never resident.
  size_t member_reserve(uint64_t data_left) const;

  const int input_fd;
  const Compress_settings settings;
  const uint64_t member_size_limit;
  const uint64_t block_size;
  bool input_ended = false;
  uint64_t blocks_read = 0;
  bool in_file = false;
  uint64_t file_offset = 0, file_end = 0;  // of the next block, of the file
  std::atomic<bool> abandoned = false;
  std::optional<Work_queue<Block_input, Coded_block>> queue;
};
