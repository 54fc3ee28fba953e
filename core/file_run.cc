/*
 * Takes each input through opening, refusal checks, output creation, coding and conclusion before
 * the next one begins. Derived classes supply the naming and coding, while output_path, output_fd
 * and output_incomplete carry the state of the output between steps. An input that can't be
 * opened, or whose output can't be created, raises the status and the walk goes on; a coding
 * failure outside testing ends the process.
 */
#include "file_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "file_io.h"
#include "program.h"

int File_run::run(const std::vector<std::string>& file_names) {
  if (options.testing) output_fd = -1;
  printer.set_name_width(name_width_for(file_names));
  for (const std::string& name : file_names) process(name);
  // Still non-negative only when standard output was used: finishing a created file resets
  // output_fd to -1.
  if (output_fd >= 0 && !close_standard_output()) raise_status(1);
  if (failed_count > 0 && verbosity_level >= 1 && file_names.size() > 1)
    std::fprintf(stderr, "%s: warning: %d %s failed the test.\n", tool_name(), failed_count,
                 failed_count == 1 ? "file" : "files");
  return exit_status;
}

void File_run::process(const std::string& name) {
  output_path.clear();
  Input input;
  if (!take_input(name, input)) return;
  printer.begin_file(input.name);
  // Checked before an output exists, so that refusing cannot truncate one.
  if (refuses_input(input)) return;
  if (!open_output(input)) {
    raise_status(1);
    close(input.fd);
    return;
  }
  conclude(input, code_caught(input));
}

bool File_run::take_input(const std::string& name, Input& input) {
  if (is_standard_input(name)) {
    // A repeated "-" is skipped silently and leaves the status alone.
    if (stdin_used) return false;
    stdin_used = true;
    input.fd = STDIN_FILENO;
    return true;
  }
  if (!accepts_name(name)) return false;
  input.name = name;
  input.fd = open_input_file(name.c_str(), &input.st,
                             {.no_output_file = options.testing || options.to_stdout});
  if (input.fd < 0) raise_status(1);
  return input.fd >= 0;
}

bool File_run::open_output(const Input& input) {
  if (options.testing) return true;
  if (options.to_stdout || (!input.named() && options.output_name.empty())) {
    output_fd = STDOUT_FILENO;
    return true;
  }
  name_output(input);
  // Standard input has no mode to copy later, so its output gets default permissions at creation.
  return create_output_file(
      {.force = options.force, .default_perms = !input.named(), .inputs = {input.fd}});
}

int File_run::code_caught(const Input& input) {
  try {
    return code(input);
  } catch (const std::bad_alloc&) {
    printer.announce(memory_text);
  } catch (const Error& error) {
    // Saved first because announcing may itself change errno.
    const int saved_errno = errno;
    printer.announce();
    report_error(error.message, saved_errno, false);
  }
  return 1;
}

void File_run::conclude(Input& input, int status) {
  if (program().checks_input_close) {
    if (close(input.fd) != 0) {
      report_error(input.named() ? "Error closing input file" : "Error closing stdin", errno,
                   false);
      // A close failure lifts 0 to 1 but leaves a 2 from decoding as it is.
      status = std::max(status, 1);
    }
  }
  raise_status(status);
  // The compressor closes only a named input, after its output is finished.
  const bool close_later = !program().checks_input_close && input.named();
  if (status != 0) {
    // Exits with the run's largest status, which an earlier file may have set.
    if (!options.testing) cleanup_and_exit(exit_status);
    ++failed_count;
    if (close_later) close(input.fd);
    return;
  }
  // False for standard output and when testing, so their inputs are never removed.
  const bool output_holds_data = output_incomplete && finish_output_file(input.stat_for_output());
  if (close_later) close(input.fd);
  if (output_holds_data && input.named() && !options.keep_input)
    remove_input_file(input.name.c_str(), input.st);
}

bool is_standard_input(const std::string& name) { return name.empty() || name == "-"; }

unsigned name_width_for(const std::vector<std::string>& file_names) {
  if (verbosity_level < 1) return 0;
  size_t width = 0;
  // With "-" and "ab" the width is 7, the length of "(stdin)".
  for (const std::string& name : file_names)
    width = std::max(width, name == "-" ? std::strlen(Name_printer::stdin_label) : name.size());
  return width == 0 ? unsigned(std::strlen(Name_printer::stdin_label)) : unsigned(width);
}
