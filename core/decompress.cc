#include "decompress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "extensions.h"
#include "file_io.h"
#include "member_decoder.h"
#include "member_format.h"
#include "messages.h"
#include "program.h"
#include "progress.h"
#include "range_decoder.h"

namespace {

// Testing is the one operation that has no output at all.
const char* success_text() { return output_fd < 0 ? "ok\n" : "done\n"; }

int decoder_error(Decode_result result, const Name_printer& printer, int64_t file_pos) {
  // The decoder itself reports trailer mismatches and unsupported markers.
  if ((result == decode_data_error || result == decode_truncated) && verbosity_level >= 0) {
    printer.announce();
    std::fprintf(stderr, "%s at pos %llu\n",
                 result == decode_data_error ? "Decoder error" : "File ends unexpectedly",
                 (unsigned long long)file_pos);
  }
  return 2;
}

// The input of one file and what its output needs to know about it.
struct Input {
  std::string name;  // empty for standard input
  int fd = -1;
  struct stat st {};

  bool named() const { return !name.empty(); }
  const struct stat* stat_for_output() const { return named() ? &st : nullptr; }
  int64_t percent_unit() const {
    return named() && S_ISREG(st.st_mode) ? (int64_t(st.st_size) + 99) / 100 : 0;
  }
};

class Decompress_run {
 public:
  explicit Decompress_run(const Decompress_options& options) : options(options) {}

  int run(const std::vector<std::string>& file_names);

 private:
  void process(const std::string& name);
  bool take_input(const std::string& name, Input& input);
  bool refuse_terminal(const Input& input);
  bool open_output(const Input& input);
  int decode(const Input& input);
  void conclude(Input& input, int status);
  void raise_status(int status) { exit_status = std::max(exit_status, status); }

  const Decompress_options& options;
  Name_printer printer;
  bool stdin_used = false;
  int exit_status = 0;
  int failed_count = 0;
};

int Decompress_run::run(const std::vector<std::string>& file_names) {
  if (options.testing) output_fd = -1;
  if (!options.testing && !options.to_stdout &&
      (names_given(file_names) || !options.output_name.empty()))
    arm_cleanup_on_signal();
  printer.set_name_width(name_width_for(file_names));
  for (const std::string& name : file_names) process(name);
  if (output_fd >= 0 && close(output_fd) != 0) {
    report_error("Error closing stdout", errno, false);
    raise_status(1);
  }
  if (failed_count > 0 && verbosity_level >= 1 && file_names.size() > 1)
    std::fprintf(stderr, "%s: warning: %d %s failed the test.\n", tool_name(), failed_count,
                 failed_count == 1 ? "file" : "files");
  return exit_status;
}

void Decompress_run::process(const std::string& name) {
  output_path.clear();
  Input input;
  if (!take_input(name, input)) return;
  printer.begin_file(input.name);
  // Checked before an output exists, so that refusing cannot truncate one.
  if (refuse_terminal(input)) return;
  if (!open_output(input)) {
    raise_status(1);
    close(input.fd);
    return;
  }
  conclude(input, decode(input));
}

bool Decompress_run::take_input(const std::string& name, Input& input) {
  if (is_standard_input(name)) {
    if (stdin_used) return false;
    stdin_used = true;
    input.fd = STDIN_FILENO;
    return true;
  }
  input.name = name;
  input.fd = open_input_file(name.c_str(), &input.st, options.testing || options.to_stdout, false);
  if (input.fd < 0) raise_status(1);
  return input.fd >= 0;
}

bool Decompress_run::refuse_terminal(const Input& input) {
  if (!isatty(input.fd)) return false;
  report_file_error(printer.name().c_str(), "I won't read compressed data from a terminal.");
  raise_status(1);
  if (!options.testing) cleanup_and_exit(exit_status);
  close(input.fd);
  return true;
}

bool Decompress_run::open_output(const Input& input) {
  if (options.testing) return true;
  if (options.to_stdout || (!input.named() && options.output_name.empty())) {
    output_fd = STDOUT_FILENO;
    return true;
  }
  if (!input.named()) {
    output_path = options.output_name;
    return create_output_file(options.force, true);
  }
  const int k = lookup_extension(input.name);
  if (k >= 0) {
    output_path = input.name.substr(0, input.name.size() - std::strlen(extension_table[k].suffix));
    output_path += extension_table[k].replacement;
  } else {
    output_path = input.name + ".out";
    if (verbosity_level >= 1)
      std::fprintf(stderr, "%s: Can't guess original name for '%s' -- using '%s'\n", tool_name(),
                   input.name.c_str(), output_path.c_str());
  }
  return create_output_file(options.force, false);
}

int Decompress_run::decode(const Input& input) {
  int status;
  try {
    status = decompress_file(input.fd, printer, input.percent_unit(), options.ignore_trailing,
                             options.loose_trailing);
  } catch (const std::bad_alloc&) {
    printer.announce("Not enough memory.");
    status = 1;
  } catch (const Error& error) {
    const int saved_errno = errno;
    printer.announce();
    report_error(error.message, saved_errno, false);
    status = 1;
  }
  if (verbosity_level == 1 && status == 0) std::fputs(success_text(), stderr);
  return status;
}

void Decompress_run::conclude(Input& input, int status) {
  if (program().checks_input_close) {
    if (close(input.fd) != 0) {
      report_error(input.named() ? "Error closing input file" : "Error closing stdin", errno,
                   false);
      status = std::max(status, 1);
    }
  }
  raise_status(status);
  // The compressor closes only a named input, after its output is finished.
  const bool close_later = !program().checks_input_close && input.named();
  if (status != 0) {
    if (!options.testing) cleanup_and_exit(exit_status);
    ++failed_count;
    if (close_later) close(input.fd);
    return;
  }
  if (output_incomplete) finish_output_file(input.stat_for_output());
  if (close_later) close(input.fd);
  if (input.named() && !options.testing && !options.keep_input && !options.to_stdout)
    remove_input_file(input.name.c_str(), input.st);
}

}  // namespace

int run_decompress(const std::vector<std::string>& file_names, const Decompress_options& options) {
  return Decompress_run(options).run(file_names);
}

int decompress_file(int infd, const Name_printer& printer, int64_t percent_unit,
                    int ignore_trailing, bool loose_trailing) {
  File_range_decoder source(infd);
  int64_t file_pos = 0;
  for (bool first_member = true;; first_member = false) {
    Member_header header;
    source.reset_member_position();
    const int size_read = source.read_data(header.bytes, header_size);
    if (source.finished()) {
      if (first_member) {
        report_file_error(printer.name().c_str(), "File ends unexpectedly at member header.");
        return 2;
      }
      if (size_read == 0) return 0;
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
        report_file_error(printer.name().c_str(), "Bad magic number (file not in qorv format).");
        return 2;
      }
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
    if (!header.check_version()) {
      printer.announce(version_unsupported_text(header.version()));
      return 2;
    }
    if (!header.check_dict_size()) {
      printer.announce("Invalid dictionary size in member header.");
      return 2;
    }
    if (verbosity_level >= 2 || (verbosity_level == 1 && first_member)) printer.announce();
    Member_decoder decoder(source, header.dict_size(), output_fd);
    update_decode_progress(percent_unit, file_pos, &source, &printer);
    const Decode_result result = decoder.decode(printer);
    file_pos += source.member_position();
    if (result != decode_ok) return decoder_error(result, printer, file_pos);
    if (verbosity_level >= 2) {
      std::fputs(success_text(), stderr);
      printer.rearm();
    }
  }
}

bool report_trailing_data(const uint8_t* data, int size, const Name_printer& printer, bool all,
                          int ignore_trailing) {
  if (verbosity_level >= 4 || ignore_trailing != 1) {
    std::string text = all ? "" : "first bytes of ";
    text += "trailing data = ";
    char hex[4];
    for (int i = 0; i < size; ++i) {
      std::snprintf(hex, sizeof hex, "%02X ", data[i]);
      text += hex;
    }
    text += '\'';
    for (int i = 0; i < size; ++i) text += std::isprint(data[i]) ? char(data[i]) : '.';
    text += '\'';
    printer.announce(text.c_str());
    if (ignore_trailing == 0) report_file_error(printer.name().c_str(), "Trailing data not allowed.");
  }
  return ignore_trailing > 0;
}

bool is_standard_input(const std::string& name) { return name.empty() || name == "-"; }

bool names_given(const std::vector<std::string>& file_names) {
  return std::any_of(file_names.begin(), file_names.end(),
                     [](const std::string& name) { return name != "-"; });
}

unsigned name_width_for(const std::vector<std::string>& file_names) {
  if (verbosity_level < 1) return 0;
  size_t width = 0;
  for (const std::string& name : file_names)
    width = std::max(width, name == "-" ? std::strlen(Name_printer::stdin_label) : name.size());
  return width == 0 ? unsigned(std::strlen(Name_printer::stdin_label)) : unsigned(width);
}
