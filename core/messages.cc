/*
 * Builds diagnostic lines and prints them, keeping silent when verbosity_level is negative, except
 * in print_file_error_line and print_dictionary_size, which print regardless. Name_printer carries
 * state between calls: begin_file pads and arms the prefix, and the next announce uses it up. The
 * two functions that end the program exit even when their message is suppressed.
 * version_unsupported_text and dictionary_size_text return static buffers, so a result lasts only
 * until the same function is called again.
 */
#include "messages.h"

#include <cstdlib>
#include <cstring>

#include "program.h"

int verbosity_level = 0;
const char* invoked_as = "qorv";

const char* tool_name() { return program().tool_name; }

namespace {
const char* error_separator(int errcode) { return errcode > 0 ? ": " : ""; }
const char* error_text(int errcode) { return errcode > 0 ? std::strerror(errcode) : ""; }
}  // namespace

void Name_printer::begin_file(const std::string& name) {
  file_name = (name.empty() || name == "-") ? stdin_label : name;
  prefix = "  " + file_name + ": ";
  // Without this test the unsigned subtraction would wrap for a name longer than name_width.
  if (file_name.size() < name_width) prefix.append(name_width - file_name.size(), ' ');
  name_pending = true;
}

void Name_printer::announce(const char* msg, FILE* stream) const {
  if (verbosity_level < 0) return;
  if (name_pending) {
    name_pending = false;
    std::fputs(prefix.c_str(), stream);
  }
  if (msg == nullptr) {
    // The prefix ends without a newline and could otherwise linger in the stream's buffer.
    std::fflush(stream);
    return;
  }
  std::fprintf(stream, "%s\n", msg);
}

void print_file_error_line(const char* file, const char* msg, int errcode) {
  std::fprintf(stderr, "%s: %s: %s%s%s\n", tool_name(), file, msg, error_separator(errcode),
               error_text(errcode));
}

void report_file_error(const char* file, const char* msg, int errcode) {
  if (verbosity_level >= 0) print_file_error_line(file, msg, errcode);
}

void report_error(const char* msg, int errcode, bool help) {
  if (verbosity_level < 0) return;
  if (msg != nullptr && msg[0] != '\0')
    std::fprintf(stderr, "%s: %s%s%s\n", tool_name(), msg, error_separator(errcode),
                 error_text(errcode));
  if (help) std::fprintf(stderr, "Try '%s --help' for more information.\n", invoked_as);
}

void fail_internal(const char* msg) {
  if (verbosity_level >= 0) std::fprintf(stderr, "%s: internal error: %s\n", tool_name(), msg);
  std::exit(3);
}

void fail_second_operation() {
  report_error("Only one operation can be specified.", 0, true);
  std::exit(1);
}

const char* version_unsupported_text(unsigned version) {
  static char buffer[80];
  std::snprintf(buffer, sizeof buffer, "Version %u member format not supported.", version);
  return buffer;
}

const char* dictionary_size_text(unsigned size) {
  static const char* const prefixes[8] = {"Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi"};
  static char buffer[16];
  const char* pad = "  ";
  const char* unit = "";
  // Division goes on while the size exceeds 9999 or is still an exact multiple of 1024: 65536
  // becomes 64 KiB, and 1048576 passes through 1024 Ki to become 1 MiB. 1536 stays in bytes, while
  // 10000 is cut to 9 KiB.
  bool exact = size % 1024 == 0;
  for (const char* next : prefixes) {
    if (!(size > 9999 || (exact && size >= 1024))) break;
    size /= 1024;
    unit = next;
    exact = exact && size % 1024 == 0;
    pad = "";
  }
  std::snprintf(buffer, sizeof buffer, "%s%4u %sB", pad, size, unit);
  return buffer;
}

void print_dictionary_size(unsigned size) {
  std::fprintf(stderr, "dictionary %s, ", dictionary_size_text(size));
}
