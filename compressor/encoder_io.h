// Where an encoder reads its input and puts its members: a descriptor, as a
// run on one thread does, or memory, as a worker coding one block of a
// threaded run does. Both are touched once per buffer, never per byte.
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
  Byte_source(const uint8_t* data, size_t size) : in_memory(true), data(data), left(size) {}

  // As read_fully: fewer than `size` bytes at the end, with errno 0, or on
  // an error, with errno set.
  int read(uint8_t* buffer, int size);

  // The bytes left to read, if known (a source in memory).
  std::optional<size_t> known_left() const {
    return in_memory ? std::optional<size_t>(left) : std::nullopt;
  }

 private:
  int fd = -1;
  bool in_memory = false;
  const uint8_t* data = nullptr;  // the bytes not yet read
  size_t left = 0;
};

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
