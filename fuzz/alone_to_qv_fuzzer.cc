// Converts an arbitrary byte string as an lzma-alone file. Byte 0: the
// variant of the program (bit 0); the rest is the file.
//
// Whatever the bytes, the conversion ends with status 0 or 2 (memory files
// neither fail nor run out). When it converts, the output is the input's
// stream under a member header and before a trailer, it tests good, and it
// decompresses to what the input's stream decodes to with the dictionary
// the input states.
#include <cstdint>
#include <string>
#include <string_view>

#include "alone_to_qv.h"
#include "decoder_dictionary.h"
#include "file_io.h"
#include "fuzz_input.h"
#include "member_format.h"
#include "member_tester.h"
#include "memory_file.h"
#include "messages.h"
#include "program.h"

namespace {

// Each stated dictionary is allocated for one short input: the target
// skips inputs that state more than this.
constexpr uint32_t largest_fuzzed_dictionary = 16 << 20;
constexpr int alone_header_size = 13;

// The data the stream decodes to with the stated dictionary, up to its end
// marker, whatever follows it.
std::string stream_data(std::string_view file, uint32_t dict_size) {
  std::string member(header_size, '\0');
  member.append(file.substr(alone_header_size));
  const Memory_file sink;
  Member_tester tester(reinterpret_cast<const uint8_t*>(member.data()), int(member.size()),
                       dict_size, sink.fd());
  tester.test_decode();
  return sink.contents();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  select_program(input.take_byte() & 1 ? recovery_program : compressor_program);
  const std::string_view file = input.rest();
  if (file.size() >= 5 && read_le(reinterpret_cast<const uint8_t*>(file.data()) + 1, 4) >
                              largest_fuzzed_dictionary)
    return -1;
  verbosity_level = -1;

  const Memory_file in(file), out;
  output_fd = out.fd();
  Name_printer printer;
  printer.begin_file("fuzz.lzma");
  const int status = convert_alone_file(in.fd(), printer);
  output_fd = -1;
  FUZZ_CHECK(status == 0 || status == 2);
  if (status != 0) return 0;

  const std::string member = out.contents();
  FUZZ_CHECK(member.size() == file.size() + alone_header_size);
  FUZZ_CHECK(member.substr(header_size, file.size() - alone_header_size) ==
             file.substr(alone_header_size));
  const Memory_file converted(member), decompressed;
  FUZZ_CHECK(decompress_memory(converted, nullptr) == 0);
  FUZZ_CHECK(decompress_memory(converted, &decompressed) == 0);
  const uint32_t stated = uint32_t(read_le(reinterpret_cast<const uint8_t*>(file.data()) + 1, 4));
  FUZZ_CHECK(decompressed.contents() ==
             stream_data(file, std::max(stated, min_dict_size)));
  return 0;
}
