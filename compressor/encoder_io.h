// Where an encoder reads its input and puts its members: a descriptor, as a
// run on one thread does, or a block of a threaded run, in memory or at its
// place in a regular file, as a worker codes it. All are touched once per
// buffer, never per byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class Byte_source {
 public:
  // A descriptor is the usual source, so it converts implicitly.
  Byte_source(int fd) : fd(fd) {}  // NOLINT(google-explicit-constructor)
  Byte_source(const uint8_t* data, size_t size) : kind(Kind::memory), data(data), left(size) {}
  // `size` bytes of a regular file from `offset` on, read at their offsets,
  // so that the descriptor's own offset is neither used nor moved.
  Byte_source(int fd, uint64_t offset, size_t size)
      : kind(Kind::file_range), fd(fd), offset(offset), left(size) {}

  // As read_fully: fewer than `size` bytes at the end, with errno 0, or on
  // an error, with errno set.
  int read(uint8_t* buffer, int size);

  // The bytes left to read, if known (a block).
  std::optional<size_t> known_left() const {
    return kind != Kind::descriptor ? std::optional<size_t>(left) : std::nullopt;
  }
  // A block in a file is best read as coding reaches it; one in memory is
  // there already.
  bool read_as_needed() const { return kind == Kind::file_range; }

 private:
  enum class Kind { descriptor, memory, file_range };
  Kind kind = Kind::descriptor;
  int fd = -1;
  const uint8_t* data = nullptr;  // in memory: the bytes not yet read
  uint64_t offset = 0;            // in a file: where the bytes not yet read start
  size_t left = 0;
};

// What a block of a file that ends before its known size ends coding with.
inline constexpr const char* input_shrank_message = "Input file shrank while it was read.";

// Thrown into a worker's coding once its result is no longer wanted.
struct Coding_abandoned {};

class Byte_sink {
 public:
  // Below 0 the bytes are only counted.
  Byte_sink(int fd) : fd(fd) {}  // NOLINT(google-explicit-constructor)
  // Appends to `bytes`; once `abandoned` is set, the next write throws
  // Coding_abandoned instead, so that a worker stops soon.
  Byte_sink(std::vector<uint8_t>& bytes, const std::atomic<bool>& abandoned)
      : bytes(&bytes), abandoned(&abandoned) {}

  bool is_memory() const { return bytes != nullptr; }
  // Throws Error "Write error" on a short write to the descriptor.
  void write(const uint8_t* data, int size);

 private:
  int fd = -1;
  std::vector<uint8_t>* bytes = nullptr;
  const std::atomic<bool>* abandoned = nullptr;
};
