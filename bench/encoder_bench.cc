// Compresses one file into qorv members, written to standard output, and
// reports the encoder's time on standard error. A stand-in for `qorv -c`
// that measures the encoder alone: with no sizes the fast encoder (level 0),
// else the normal encoder with that dictionary size and match length limit.
//   encoder_bench [DICT_SIZE MATCH_LENGTH_LIMIT] FILE > FILE.qv
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fast_encoder.h"
#include "file_io.h"
#include "normal_encoder.h"

int main(int argc, char* argv[]) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s [DICT_SIZE MATCH_LENGTH_LIMIT] FILE > OUT\n", argv[0]);
    return 1;
  }
  const int input = open(argv[argc - 1], O_RDONLY);
  if (input < 0) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  const uint64_t member_size = uint64_t{1} << 51;
  const auto start = std::chrono::steady_clock::now();
  try {
    std::unique_ptr<LZ_encoder_base> encoder;
    if (argc == 2)
      encoder = std::make_unique<FLZ_encoder>(input, STDOUT_FILENO);
    else
      encoder = std::make_unique<LZ_encoder>(std::atoi(argv[1]), std::atoi(argv[2]), input, STDOUT_FILENO);
    if (!encoder->compress_member(member_size)) return 3;
    while (!encoder->data_finished()) {
      encoder->start_next_member();
      if (!encoder->compress_member(member_size)) return 3;
    }
  } catch (const Error& e) {
    std::perror(e.message);
    return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%.3f s\n", elapsed.count());
  return 0;
}
