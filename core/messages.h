// Every diagnostic goes to standard error through these routines, in one of
// three forms: program ("qorv: msg"), file ("qorv: file: msg") and announced
// (the padded file name once, then each message about that file).
#pragma once

#include <cstdio>
#include <string>

extern int verbosity_level;     // -1 quiet, 0 default, up to 4
extern const char* invoked_as;  // argv[0], for the help hint

const char* tool_name();

class Name_printer {
 public:
  static constexpr const char* stdin_label = "(stdin)";

  void set_name_width(unsigned width) { name_width = width; }
  void begin_file(const std::string& name);
  // Prints the name prefix once per armed line, then `msg` and a newline.
  // A null msg prints only a pending prefix and flushes the stream.
  void announce(const char* msg = nullptr, FILE* stream = stderr) const;
  void rearm() const { name_pending = !file_name.empty(); }
  const std::string& name() const { return file_name; }

 private:
  std::string file_name;
  std::string prefix;
  unsigned name_width = 0;
  mutable bool name_pending = false;
};

void print_file_error_line(const char* file, const char* msg, int errcode = 0);
void report_file_error(const char* file, const char* msg, int errcode = 0);
void report_error(const char* msg, int errcode = 0, bool help = false);
[[noreturn]] void fail_internal(const char* msg);
[[noreturn]] void fail_second_operation();

const char* version_unsupported_text(unsigned version);
const char* dictionary_size_text(unsigned size);
void print_dictionary_size(unsigned size);
