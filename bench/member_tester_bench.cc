// The member tester's speed: a whole decode of a file's first member from
// memory, and the cost of a copy once 1 MiB and 32 MiB of the dictionary
// are in use (when the member has that much data and dictionary).
//
//   member_tester_bench FILE.qv [RUNS]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "file_io.h"
#include "member_format.h"
#include "member_tester.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Stops a fresh tester at the first packet boundary with at least `data`
// bytes decoded; false when the member ends before.
bool stop_at_data_position(Member_tester& t, uint64_t data) {
  for (uint32_t limit = 11; t.data_position() < data; limit += 4096)
    if (t.test_decode(limit) != -1) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.qv [RUNS]\n", argv[0]);
    return 1;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  std::vector<uint8_t> file(size_t(lseek(fd, 0, SEEK_END)));
  if (pread(fd, file.data(), file.size(), 0) != ssize_t(file.size())) return 1;
  close(fd);
  Member_header header;
  std::copy(file.begin(), file.begin() + header_size, header.bytes);
  Member_trailer trailer;
  std::copy(file.end() - trailer_size, file.end(), trailer.bytes);
  const int size = int(trailer.member_size());  // the last member, when it is the only one
  const uint32_t dict_size = header.dict_size();

  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Member_tester t(file.data(), size, dict_size);
    if (t.test_decode() != decode_ok) {
      std::fprintf(stderr, "the member does not decode\n");
      return 2;
    }
    const double s = seconds_since(start);
    if (s < best) best = s;
    if (i == 0)
      std::printf("decode: %llu bytes of data, %d compressed\n",
                  (unsigned long long)t.data_position(), size);
  }
  std::printf("decode: best of %d %.4f s\n", runs, best);

  for (const uint64_t used : {uint64_t{1} << 20, uint64_t{32} << 20}) {
    if (used > dict_size) continue;
    Member_tester master(file.data(), size, dict_size);
    if (!stop_at_data_position(master, used)) continue;
    const int copies = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
      Member_tester copy(master);
      // One packet, so that the copy is used as a trial would use it.
      copy.test_decode(uint32_t(copy.input_pos() + 1));
    }
    std::printf("copy at %llu MiB used (dictionary %u): %.1f us\n",
                (unsigned long long)(master.data_position() >> 20), dict_size,
                seconds_since(start) / copies * 1e6);
  }
  return 0;
}
