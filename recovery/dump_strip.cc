// Dump copies the selected blocks (and the trailing data when selected) of
// every input to one output; strip copies the others. The inputs are never
// changed. They are all opened and indexed before the output is created, so
// that an output that is one of them is refused before anything is
// truncated, and a run with no input it can read leaves no output.
#include "dump_strip.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "block_copier.h"
#include "file_blocks.h"
#include "file_io.h"
#include "member_index.h"
#include "messages.h"
#include "summary_figures.h"

namespace {

struct Dump_input {
  int fd;
  std::string shown_name;
  bool last_name;  // only the last name's trailing data may end a strip
  Member_index index = {};
};

// Standard input ("-") is taken once; a later "-" is dropped silently.
std::vector<Dump_input> open_inputs(const std::vector<std::string>& file_names, int& exit_status) {
  std::vector<Dump_input> inputs;
  bool stdin_taken = false;
  for (size_t i = 0; i < file_names.size(); ++i) {
    const std::string& name = file_names[i];
    const bool last = i + 1 == file_names.size();
    if (name == "-") {
      if (!stdin_taken) inputs.push_back({STDIN_FILENO, Name_printer::stdin_label, last});
      stdin_taken = true;
      continue;
    }
    struct stat st;
    const int fd =
        open_input_file(name.c_str(), &st, {.no_output_file = true, .regular_only = true});
    if (fd < 0)
      exit_status = std::max(exit_status, 1);
    else
      inputs.push_back({fd, name, last});
  }
  return inputs;
}

// Keeps the inputs that can be indexed; the others are reported and closed.
void index_inputs(std::vector<Dump_input>& inputs, const Index_options& options,
                  int& exit_status) {
  std::erase_if(inputs, [&](Dump_input& input) {
    input.index = Member_index(input.fd, options);
    if (input.index.status() == 0) return false;
    report_file_error(input.shown_name.c_str(), input.index.error_text().c_str());
    exit_status = std::max(exit_status, input.index.status());
    close(input.fd);
    return true;
  });
}

bool open_output(const std::string& output_name, bool force,
                 const std::vector<Dump_input>& inputs) {
  if (output_name.empty()) {
    output_fd = STDOUT_FILENO;
    return true;
  }
  output_path = output_name;
  Output_options options{.force = force, .default_perms = true, .skipping = false};
  for (const Dump_input& input : inputs) options.inputs.push_back(input.fd);
  return create_output_file(options);
}

void copy_or_exit(Block_copier& copier, const Byte_range& range) {
  if (!copier.add(range)) cleanup_and_exit(1);
}

// Copies the chosen parts of one indexed input; returns the figures of what
// was selected, which do not count when a strip leaves nothing of it.
Selected_figures dump_file(const Dump_input& input, const Member_index& index,
                           const Member_selection& sel, bool strip) {
  Selected_figures file;
  Block_copier copier(input.fd, output_fd);
  const std::vector<File_block> blocks = file_blocks(index);
  bool wrote_a_block = false;
  for (const File_block& block : blocks) {
    const std::optional<bool> selected = sel.selects_block(block, long(blocks.size()), input.fd);
    if (!selected) cleanup_and_exit(1);
    if (*selected) file.count_block(block.range);
    if (*selected == strip) continue;
    copy_or_exit(copier, block.range);
    wrote_a_block = true;
  }
  if (strip && !wrote_a_block) {
    if (verbosity_level >= 1)
      report_file_error(input.shown_name.c_str(), "All members stripped, skipping.");
    return {};
  }
  // A strip keeps only the last name's trailing data, so that none ends up
  // between members of the output.
  const Byte_range tail = trailing_range(index);
  if (tail.size > 0 && sel.tdata) file.count_trailing(tail);
  if (tail.size > 0 && (strip ? !sel.tdata && input.last_name : sel.tdata))
    copy_or_exit(copier, tail);
  if (!copier.flush()) cleanup_and_exit(1);
  return file;
}

void print_summary(const Selected_figures& totals, const Member_selection& sel, bool strip) {
  if (verbosity_level < 1) return;
  const char* const verb = strip ? "stripped" : "dumped";
  if (sel.names_members())
    std::fprintf(stderr, "%llu bytes %s from %ld %s from %d %s.\n",
                 (unsigned long long)totals.bytes, verb, totals.blocks,
                 plural(totals.blocks, "member", "members"), totals.files,
                 plural(totals.files, "file", "files"));
  if (!sel.tdata) return;
  if (strip)
    std::fprintf(stderr, "%llu trailing bytes stripped from %d %s.\n",
                 (unsigned long long)totals.trailing_bytes, totals.trailing_files,
                 plural(totals.trailing_files, "file", "files"));
  else
    std::fprintf(stderr, "%llu trailing bytes dumped.\n",
                 (unsigned long long)totals.trailing_bytes);
}

}  // namespace

int run_dump_or_strip(const std::vector<std::string>& file_names,
                      const std::string& output_filename, const Member_selection& selection,
                      bool force, bool ignore_errors, bool ignore_trailing, bool loose_trailing,
                      bool strip) {
  int exit_status = 0;
  std::vector<Dump_input> inputs = open_inputs(file_names, exit_status);
  index_inputs(inputs, selection.index_options(ignore_errors, ignore_trailing, loose_trailing),
               exit_status);
  if (inputs.empty()) return exit_status;
  if (!open_output(output_filename, force, inputs)) {
    for (const Dump_input& input : inputs) close(input.fd);
    return 1;
  }
  Selected_figures totals;
  for (const Dump_input& input : inputs) {
    totals.add(dump_file(input, input.index, selection, strip));
    close(input.fd);
  }
  if (close_output(nullptr)) exit_status = std::max(exit_status, 1);
  print_summary(totals, selection, strip);
  return exit_status;
}
