// Decompresses and tests an arbitrary byte string as a file, through the file
// decoder that qorv -d and -t run. First byte: the program's variant, the
// verbosity and --loose-trailing; the rest is the file.
//
// Whatever the bytes, the decoder must end with status 0 or 2 (nothing
// throws: memory files neither fail nor run out), and a file that tests
// good with trailing data refused must also decompress, and consist of
// exactly the members the member index finds, holding as much data as was
// decoded. Several threads, with the members from the index or found as
// the file is read (from a position other than the start, where no index
// is built), must give the same status, data and messages as one.
#include <cstdint>
#include <string>
#include <string_view>

#include "dictionary_limit.h"
#include "fuzz_input.h"
#include "member_format.h"
#include "member_index.h"
#include "memory_file.h"
#include "messages.h"
#include "program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint8_t settings = input.take_byte();
  const std::string_view file = input.rest();
  if (asks_for_large_dictionary(file)) return -1;
  select_program(settings & 1 ? recovery_program : compressor_program);
  verbosity_level = (settings >> 1) % 6 - 1;
  const bool loose_trailing = settings & 0x10;

  const Memory_file compressed(file), decompressed;
  int tested = 0, status = 0;
  const std::string test_messages = Memory_file::standard_error_of(
      [&] { tested = decompress_memory(compressed, nullptr, 0, loose_trailing); });
  const std::string messages = Memory_file::standard_error_of(
      [&] { status = decompress_memory(compressed, &decompressed, 1, loose_trailing); });
  FUZZ_CHECK(tested == 0 || tested == 2);
  FUZZ_CHECK(status == 0 || status == 2);

  const Memory_file shifted("x" + std::string(file)), threaded;
  for (const Memory_file* input : {&compressed, &shifted}) {
    const int64_t start = input == &shifted ? 1 : 0;
    int threaded_tested = 0, threaded_status = 0;
    FUZZ_CHECK(test_messages == Memory_file::standard_error_of([&] {
      threaded_tested = decompress_memory(*input, nullptr, 0, loose_trailing, 3, start);
    }));
    FUZZ_CHECK(messages == Memory_file::standard_error_of([&] {
      threaded_status = decompress_memory(*input, &threaded, 1, loose_trailing, 3, start);
    }));
    FUZZ_CHECK(threaded_tested == tested && threaded_status == status);
    FUZZ_CHECK(threaded.contents() == decompressed.contents());
  }
  if (tested != 0) return 0;

  FUZZ_CHECK(status == 0);
  select_program(compressor_program);  // its index trusts any fitting trailer
  const Member_index index(compressed.fd(), {.ignore_trailing = false});
  FUZZ_CHECK(index.status() == 0);
  FUZZ_CHECK(index.compressed_size() == int64_t(file.size()));
  FUZZ_CHECK(index.uncompressed_size() == int64_t(decompressed.contents().size()));
  return 0;
}
