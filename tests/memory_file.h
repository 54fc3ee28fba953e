// Files held in memory (memfd), for tests and fuzz targets that drive the
// descriptor-based coders many times a second without touching the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decompress.h"
#include "file_io.h"
#include "messages.h"

class Memory_file {
 public:
  explicit Memory_file(std::string_view contents = {}) : fd_(memfd_create("qorv", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    replace(contents);
  }
  ~Memory_file() { close(fd_); }
  Memory_file(const Memory_file&) = delete;
  Memory_file& operator=(const Memory_file&) = delete;

  int fd() const { return fd_; }

  // New contents, with the file position back at the start.
  void replace(std::string_view contents) const {
    if (ftruncate(fd_, 0) != 0) std::abort();
    put(0, contents);
    rewind();
  }
  void put(int64_t pos, std::string_view bytes) const {
    if (pwrite(fd_, bytes.data(), bytes.size(), pos) != ssize_t(bytes.size())) std::abort();
  }
  void rewind() const {
    if (lseek(fd_, 0, SEEK_SET) != 0) std::abort();
  }
  // Standard error while `run` runs; stdio's buffer is flushed around it.
  template <class Run>
  static std::string standard_error_of(Run run) {
    const Memory_file captured;
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    if (saved < 0 || dup2(captured.fd(), STDERR_FILENO) < 0) std::abort();
    run();
    std::fflush(stderr);
    if (dup2(saved, STDERR_FILENO) < 0) std::abort();
    close(saved);
    return captured.contents();
  }

  std::string contents() const {
    std::string bytes(size_t(lseek(fd_, 0, SEEK_END)), '\0');
    if (pread(fd_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
    return bytes;
  }

 private:
  int fd_;
};

// Runs the decompress procedure's file decoder over `input` from `start`,
// writing to `output` or, without one, only testing. Returns its status.
inline int decompress_memory(const Memory_file& input, const Memory_file* output,
                             int ignore_trailing = 1, bool loose_trailing = false, int threads = 1,
                             int64_t start = 0) {
  if (lseek(input.fd(), start, SEEK_SET) != start) std::abort();
  if (output != nullptr) output->replace({});
  output_fd = output != nullptr ? output->fd() : -1;
  Name_printer printer;
  printer.begin_file("memory.qv");
  const int status =
      decompress_file(input.fd(), printer, 0, ignore_trailing, loose_trailing, threads);
  output_fd = -1;
  return status;
}
