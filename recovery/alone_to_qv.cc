/*
 * Converts streamed LZMA-alone files into single-member qorv files without recompressing them. The
 * whole input is held in one buffer with spare room at its end, and the new header and trailer are
 * written around the LZMA stream where it lies. A first decode, against a zero trailer, yields the
 * CRC, sizes and largest distance that the real trailer and dictionary size are made from. A
 * second decode must then succeed before a byte is written out.
 */
#include "alone_to_qv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "extensions.h"
#include "file_io.h"
#include "member_format.h"
#include "member_tester.h"
#include "messages.h"

namespace {

constexpr int alone_header_size = 13;
constexpr uint8_t default_properties = 0x5D;  // lc 3, lp 0, pb 2
// The member header takes the place of the last 6 bytes of the 13.
constexpr int member_offset = alone_header_size - header_size;
constexpr int64_t max_buffer_size = 0x7FFFFFFF;

// Ends with `size` the number of input bytes, which are followed by
// trailer_size spare bytes; false (reported) when the input cannot be read
// whole.
bool read_whole_input(int infd, const Name_printer& printer, std::vector<uint8_t>& buffer,
                      int& size) {
  // The buffer starts at 1 MiB and doubles each time it fills, up to max_buffer_size.
  buffer.resize(1 << 20);
  size = 0;
  while (true) {
    // Holding back trailer_size bytes on each pass guarantees room for the trailer whatever size
    // the input ends at.
    const int wanted = int(buffer.size()) - trailer_size - size;
    const int got = read_fully(infd, buffer.data() + size, wanted);
    size += got;
    if (got < wanted) {
      // A short read with errno zero means the end of the input; otherwise it is a read error.
      if (errno == 0) return true;
      report_file_error(printer.name().c_str(), "Error reading file", errno);
      return false;
    }
    // A buffer filled at the limit is refused even if the input ends right there. An accepted size
    // is thus at most 2^31 - 22, and the size + 13 computed later still fits an int.
    if (int64_t(buffer.size()) >= max_buffer_size) {
      report_file_error(printer.name().c_str(), "File is too large");
      return false;
    }
    buffer.resize(size_t(std::min(int64_t(buffer.size()) * 2, max_buffer_size)));
  }
}

// The reason an lzma-alone header cannot be converted, or null.
const char* header_refusal(const uint8_t* header, int size) {
  // Must come first, since the checks below read all 13 header bytes.
  if (size < alone_header_size) return "file is too short";
  if (header[0] != default_properties) {
    Member_header member_header;
    std::memcpy(member_header.bytes, header, header_size);
    return member_header.check() ? "file is already in qorv format"
                                 : "file has non-default LZMA properties";
  }
  const uint8_t* const uncompressed_size = header + 5;
  // Eight 0xFF bytes mean the size is unknown and the stream ends with a marker, which the
  // conversion relies on.
  if (std::any_of(uncompressed_size, uncompressed_size + 8, [](uint8_t b) { return b != 0xFF; }))
    return "file is non-streamed";
  return nullptr;
}

class Alone_run final : public File_run {
 public:
  explicit Alone_run(const Run_options& options) : File_run(options, "Not enough memory.") {}

 private:
  void name_output(const Input& input) override;
  int code(const Input& input) override;
};

void Alone_run::name_output(const Input& input) {
  const auto ends_with = [](const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The name must be longer than the suffix, so a file called just ".lzma" becomes ".lzma.qv"
    // and not ".qv".
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  };
  if (!input.named()) {
    output_path = options.output_name;
    if (lookup_extension(output_path) < 0) output_path += ".qv";
    return;
  }
  const std::string& name = input.name;
  if (ends_with(name, ".lzma"))
    output_path = name.substr(0, name.size() - 5) + ".qv";
  else if (ends_with(name, ".tqv"))
    output_path = name.substr(0, name.size() - 4) + ".tar.qv";
  else if (ends_with(name, ".qv"))
    // The input's own name: create_output_file refuses it as the input.
    output_path = name;
  else
    output_path = name + ".qv";
}

// Either terminal check ends the whole run with status 1, not just this file.
int Alone_run::code(const Input& input) {
  if (isatty(output_fd)) {
    report_error("I won't write compressed data to a terminal.", 0, true);
    raise_status(1);
    cleanup_and_exit(exit_status);
  }
  if (isatty(input.fd)) {
    if (verbosity_level >= 0)
      print_file_error_line(printer.name().c_str(), "I won't read compressed data from a terminal.");
    raise_status(1);
    cleanup_and_exit(exit_status);
  }
  return convert_alone_file(input.fd, printer);
}

}  // namespace

int run_alone_to_qv(const std::vector<std::string>& filenames, const Run_options& options) {
  return Alone_run(options).run(filenames);
}

// Returns 0 on success, 1 when reading or writing fails, and 2 when the input cannot be converted.
int convert_alone_file(int infd, const Name_printer& printer) {
  std::vector<uint8_t> buffer;
  int size = 0;
  if (!read_whole_input(infd, printer, buffer, size)) return 1;
  if (const char* refusal = header_refusal(buffer.data(), size)) {
    report_file_error(printer.name().c_str(), refusal);
    return 2;
  }
  if (verbosity_level >= 1) printer.announce();
  const uint32_t stated_dict_size = uint32_t(read_le(buffer.data() + 1, 4));
  // A stated size out of range is clamped, not refused at once; the stream may never reach back
  // that far.
  uint32_t dict_size = std::clamp(stated_dict_size, min_dict_size, max_dict_size);
  uint8_t* const member = buffer.data() + member_offset;
  // The 13-byte header shrinks to 6 and 20 trailer bytes are added: size - 13 + 6 + 20 = size +
  // 13.
  const int member_size = size + alone_header_size;
  Member_header header;
  header.set_magic();
  header.set_dict_size(dict_size);
  std::memcpy(member, header.bytes, header_size);
  std::fill_n(buffer.data() + size, trailer_size, uint8_t{0});

  // The stream must end in the end marker exactly where the input ends: the
  // zero trailer then fails its check with all 20 bytes taken.
  Member_tester first(member, member_size, dict_size);
  const int result = first.test_decode();
  // With a clamped dictionary, a data error may come from a distance beyond the maximum, so the
  // size is blamed and not the data.
  if (result == decode_data_error && stated_dict_size > max_dict_size) {
    printer.announce("dictionary size is too large");
    return 2;
  }
  if (result != decode_trailer_error || first.input_pos() != member_size) {
    printer.announce("file is corrupt");
    return 2;
  }
  // max_rep0 counts from zero: 99999 means a distance of 100000, and a dictionary of that size is
  // enough.
  const uint64_t largest_distance = uint64_t(first.max_rep0()) + 1;
  if (largest_distance < dict_size) {
    dict_size = std::max(uint32_t(largest_distance), min_dict_size);
    header.set_dict_size(dict_size);
    member[5] = header.bytes[5];
  }
  Member_trailer trailer;
  trailer.set_crc(first.crc());
  trailer.set_data_size(first.data_position());
  trailer.set_member_size(uint64_t(first.input_pos()));
  std::memcpy(member + member_size - trailer_size, trailer.bytes, trailer_size);

  // Decodes again with the final dictionary size, which also checks the new trailer.
  Member_tester second(member, member_size, dict_size);
  if (second.test_decode() != decode_ok || second.input_pos() != member_size) {
    printer.announce("conversion failed");
    return 2;
  }
  if (write_fully(output_fd, member, member_size) != member_size) {
    report_error("Error writing output file", errno, false);
    return 1;
  }
  if (verbosity_level >= 1) std::fputs("done\n", stderr);
  return 0;
}
