// The walk over the file names that decompression, testing and compression
// share: standard input is taken at most once, inputs are opened and
// outputs created by the same rules, every file's status is counted, a
// failure while output is produced ends the run with the incomplete output
// deleted, and standard output is closed at the end. Each operation derives
// from File_run and says how its outputs are named and how a file is coded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "messages.h"
#include "work_queue.h"

struct Run_options {
  bool testing = false;  // no output at all
  bool to_stdout = false;
  bool keep_input = false;
  bool force = false;
  std::string output_name;  // names the output only when reading standard input
  int threads = threads_not_given;  // -n
};

// One input of the run and what its output needs to know about it.
struct Input {
  std::string name;  // empty for standard input
  int fd = -1;
  struct stat st {};

  bool named() const { return !name.empty(); }
  const struct stat* stat_for_output() const { return named() ? &st : nullptr; }
  // The unit of the progress percentage; 0 when the size is not known.
  int64_t percent_unit() const {
    return named() && S_ISREG(st.st_mode) ? (int64_t(st.st_size) + 99) / 100 : 0;
  }
};

class File_run {
 public:
  // Returns the exit status: the largest status of the files. While output
  // is produced, the first failing file ends the program instead.
  int run(const std::vector<std::string>& file_names);

 protected:
  // `memory_text` is announced when a file runs out of memory.
  File_run(const Run_options& options, const char* memory_text)
      : options(options), memory_text(memory_text) {}
  ~File_run() = default;

  // False skips a named input before it is opened; the refusal is the
  // operation's to report and count.
  virtual bool accepts_name(const std::string&) { return true; }
  // True refuses an opened input before its output exists; the refusal is
  // the operation's to report and count.
  virtual bool refuses_input(const Input&) { return false; }
  // Puts the name of the output file made from `input` into output_path.
  virtual void name_output(const Input& input) = 0;
  // Codes the input to output_fd and returns the file's status. May throw
  // Error and std::bad_alloc.
  virtual int code(const Input& input) = 0;

  void raise_status(int status) {
    if (status > exit_status) exit_status = status;
  }

  const Run_options options;
  Name_printer printer;
  int exit_status = 0;

 private:
  void process(const std::string& name);
  bool take_input(const std::string& name, Input& input);
  bool open_output(const Input& input);
  int code_caught(const Input& input);
  void conclude(Input& input, int status);

  const char* const memory_text;
  bool stdin_used = false;
  int failed_count = 0;
};

bool is_standard_input(const std::string& name);
// At verbosity 1 and above the longest name, "-" counting as "(stdin)".
unsigned name_width_for(const std::vector<std::string>& file_names);
