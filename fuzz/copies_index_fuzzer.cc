// Builds the member index over one to three copies of an arbitrary file and
// checks it against the rule stepped through one byte at a time. Settings:
// byte 0: the number of copies less one (mod 3); bytes 1-2: the length of a
// run of byte 3 appended to the file as trailing data, so that the backward
// reading crosses blocks; byte 4: the number of patches (mod 8) each copy
// after the first gets, three bytes each (a 2-byte offset into the file,
// taken modulo its size, and the new byte). The rest is the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "copies_index_reference.h"
#include "fuzz_input.h"
#include "member_index.h"
#include "memory_file.h"
#include "program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const int copy_count = 1 + input.take_byte() % 3;
  const size_t run_length = size_t(input.take_number(2));
  const char run_byte = char(input.take_byte());
  const int patch_count = input.take_byte() % 8;
  struct Patch {
    uint64_t offset;
    char value;
  };
  std::vector<Patch> patches;
  for (int i = 0; i < (copy_count - 1) * patch_count; ++i) {
    const uint64_t offset = input.take_number(2);
    patches.push_back({offset, char(input.take_byte())});
  }
  const std::string file = std::string(input.rest()) + std::string(run_length, run_byte);

  std::vector<std::string> copies(size_t(copy_count), file);
  if (!file.empty())
    for (size_t i = 0; i < patches.size(); ++i)
      copies[1 + i / size_t(patch_count)][patches[i].offset % file.size()] = patches[i].value;

  select_program(recovery_program);
  std::vector<std::unique_ptr<Memory_file>> files;
  std::vector<int> fds;
  for (const std::string& copy : copies) {
    files.push_back(std::make_unique<Memory_file>(copy));
    fds.push_back(files.back()->fd());
  }
  const Member_index index(fds, int64_t(file.size()));
  FUZZ_CHECK(index.file_size() == int64_t(file.size()));
  FUZZ_CHECK(outcome_of(index) == reference_index_over_copies(copies));
  FUZZ_CHECK((index.status() == 0) == !index.entries().empty());
  return 0;
}
