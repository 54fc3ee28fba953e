/*
 * Decodes compressed input member by member and settles how the run of members may end.
 * Decompress_run supplies the input check, the output name and the per-file step; that step calls
 * decompress_file, which runs decode_members over one range decoder, after decode_members_at_once
 * when there are two or more threads. Status 0 means good input, 2 bad data. What is printed
 * depends on the shared verbosity_level.
 */
#include "decompress.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "extensions.h"
#include "file_io.h"
#include "file_run.h"
#include "header_check.h"
#include "member_decoder.h"
#include "member_format.h"
#include "messages.h"
#include "parallel_decompress.h"
#include "progress.h"
#include "range_decoder.h"

namespace {

// Testing is the one operation that has no output at all.
const char* success_text() { return output_fd < 0 ? "ok\n" : "done\n"; }

class Decompress_run final : public File_run {
 public:
  explicit Decompress_run(const Decompress_options& options)
      : File_run(options, "Not enough memory."),
        ignore_trailing(options.ignore_trailing),
        loose_trailing(options.loose_trailing) {}

 private:
  bool refuses_input(const Input& input) override;
  void name_output(const Input& input) override;
  int code(const Input& input) override;

  const bool ignore_trailing;
  const bool loose_trailing;
};

bool Decompress_run::refuses_input(const Input& input) {
  if (!isatty(input.fd)) return false;
  report_file_error(printer.name().c_str(), "I won't read compressed data from a terminal.");
  raise_status(1);
  // A terminal ends the run unless it is a test, which closes this input and merely refuses it.
  if (!options.testing) cleanup_and_exit(exit_status);
  close(input.fd);
  return true;
}

void Decompress_run::name_output(const Input& input) {
  if (!input.named()) {
    output_path = options.output_name;
    return;
  }
  bool known = true;
  output_path = decompressed_name(input.name, &known);
  if (!known && verbosity_level >= 1)
    std::fprintf(stderr, "%s: Can't guess original name for '%s' -- using '%s'\n", tool_name(),
                 input.name.c_str(), output_path.c_str());
}

int Decompress_run::code(const Input& input) {
  const int status = decompress_file(input.fd, printer, input.percent_unit(), ignore_trailing,
                                     loose_trailing, worker_count(options.threads, processors_online()));
  // Exactly level 1: from level 2 on, conclude_member writes this text after each member instead.
  if (verbosity_level == 1 && status == 0) std::fputs(success_text(), stderr);
  return status;
}

}  // namespace

int run_decompress(const std::vector<std::string>& file_names, const Decompress_options& options) {
  return Decompress_run(options).run(file_names);
}

namespace {

// The file decoder, from a member start on.
int decode_members(File_range_decoder& source, int64_t file_pos, bool first_member,
                   const Name_printer& printer, int64_t percent_unit, int ignore_trailing,
                   bool loose_trailing) {
  // Once a member has been decoded, the end of input or foreign bytes may end the file with status
  // 0; before that they are errors.
  for (;; first_member = false) {
    Member_header header;
    // Restarted ahead of the header, so that the amount added to file_pos below covers the whole
    // member.
    source.reset_member_position();
    const int size_read = source.read_data(header.bytes, header_size);
    if (source.finished()) {
      if (first_member) {
        report_file_error(printer.name().c_str(), "File ends unexpectedly at member header.");
        return 2;
      }
      if (size_read == 0) return 0;
      // A short piece that matches the start of the magic counts as a cut-off member, whatever the
      // trailing data options say. The -1 prints the bytes without the "not allowed" message.
      if (header.check_prefix(size_read)) {
        printer.announce("Truncated header in multimember file.");
        report_trailing_data(header.bytes, size_read, printer, true, -1);
        return 2;
      }
      const bool accepted =
          report_trailing_data(header.bytes, size_read, printer, true, ignore_trailing);
      return accepted ? 0 : 2;
    }
    if (!header.check_magic()) {
      if (first_member) {
        report_file_error(printer.name().c_str(), header_error(header));
        return 2;
      }
      // Two or more magic bytes in place suggest a damaged member rather than trailing data;
      // loose_trailing turns this check off.
      if (!loose_trailing && header.magic_bytes_in_place() >= 2) {
        printer.announce("Corrupt header in multimember file.");
        report_trailing_data(header.bytes, header_size, printer, false, -1);
        return 2;
      }
      // The rest of the input is trailing data; nothing more is read.
      const bool accepted =
          report_trailing_data(header.bytes, header_size, printer, false, ignore_trailing);
      return accepted ? 0 : 2;
    }
    if (const char* error = header_error(header)) {
      printer.announce(error);
      return 2;
    }
    announce_member(printer, first_member);
    Member_decoder decoder(source, header.dict_size(), output_fd);
    update_decode_progress(percent_unit, file_pos, &source, &printer);
    const Decode_result result = decoder.decode(printer);
    // Added before the result is checked, so a failure is reported at its position in the input:
    // 200 bytes into a member that starts at 1000 gives 1200.
    file_pos += source.member_position();
    if (result != decode_ok) return report_decode_failure(result, printer, file_pos);
    conclude_member(printer);
  }
}

}  // namespace

int decompress_file(int infd, const Name_printer& printer, int64_t percent_unit,
                    int ignore_trailing, bool loose_trailing, int threads) {
  if (threads < 2) {
    File_range_decoder source(infd);
    return decode_members(source, 0, true, printer, percent_unit, ignore_trailing, loose_trailing);
  }
  // The parallel part is not told how to treat trailing data; decode_members applies that policy,
  // going on from the handed-over position. first_member is handed over too, since it decides
  // whether an end of input is an error.
  Decoder_handover handover = decode_members_at_once(infd, printer, percent_unit, threads);
  File_range_decoder source(infd, std::move(handover.replay));
  return decode_members(source, handover.file_pos, handover.first_member, printer, percent_unit,
                        ignore_trailing, loose_trailing);
}

void announce_member(const Name_printer& printer, bool first_member) {
  if (verbosity_level >= 2 || (verbosity_level == 1 && first_member)) printer.announce();
}

void conclude_member(const Name_printer& printer) {
  if (verbosity_level < 2) return;
  std::fputs(success_text(), stderr);
  printer.rearm();
}

// The status is 2 for every failure, including those that print nothing here.
int report_decode_failure(Decode_result result, const Name_printer& printer, int64_t file_pos) {
  // The decoder itself reports trailer mismatches and unsupported markers.
  if ((result == decode_data_error || result == decode_truncated) && verbosity_level >= 0) {
    printer.announce();
    std::fprintf(stderr, "%s at pos %llu\n",
                 result == decode_data_error ? "Decoder error" : "File ends unexpectedly",
                 (unsigned long long)file_pos);
  }
  return 2;
}

// Returns whether the file may still count as good. ignore_trailing is 1 to accept quietly below
// level 4, 0 to print the bytes and refuse them, and -1 to print them when the caller has already
// reported the error. The bytes 41 0A give: trailing data = 41 0A 'A.'
bool report_trailing_data(const uint8_t* data, int size, const Name_printer& printer, bool all,
                          int ignore_trailing) {
  if (verbosity_level >= 4 || ignore_trailing != 1) {
    std::string text = all ? "" : "first bytes of ";
    text += "trailing data = ";
    // Room for two digits, the space and the terminating null.
    char hex[4];
    for (int i = 0; i < size; ++i) {
      std::snprintf(hex, sizeof hex, "%02X ", data[i]);
      text += hex;
    }
    text += '\'';
    // The bytes are unsigned, as isprint needs: a negative char value would be undefined.
    for (int i = 0; i < size; ++i) text += std::isprint(data[i]) ? char(data[i]) : '.';
    text += '\'';
    printer.announce(text.c_str());
    if (ignore_trailing == 0) report_file_error(printer.name().c_str(), "Trailing data not allowed.");
  }
  return ignore_trailing > 0;
}
