// Compresses one file into qorv members with the fast encoder, written to
// standard output, and reports the encoder's time on standard error. A
// stand-in for `qorv -0 -c FILE` that measures the encoder alone.
//   fast_encoder_bench FILE [MEMBER_SIZE] > FILE.qv
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fast_encoder.h"
#include "file_io.h"

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [MEMBER_SIZE] > OUT\n", argv[0]);
    return 1;
  }
  const int input = open(argv[1], O_RDONLY);
  if (input < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const uint64_t member_size = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : uint64_t{1} << 62;
  const auto start = std::chrono::steady_clock::now();
  try {
    FLZ_encoder encoder(input, STDOUT_FILENO);
    if (!encoder.compress_member(member_size)) return 3;
    while (!encoder.data_finished()) {
      encoder.start_next_member();
      if (!encoder.compress_member(member_size)) return 3;
    }
  } catch (const Error& e) {
    std::perror(e.message);
    return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%.3f s\n", elapsed.count());
  return 0;
}
