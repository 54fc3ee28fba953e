// qorvfix: the recovery tool of the qorv format. Parses the command line,
// settles the one operation of the run and hands it the file names.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "alone_to_qv.h"
#include "byte_args.h"
#include "debug_ops.h"
#include "decompress.h"
#include "help_texts.h"
#include "dump_strip.h"
#include "file_io.h"
#include "file_run.h"
#include "list.h"
#include "member_selection.h"
#include "merge.h"
#include "messages.h"
#include "option_parser.h"
#include "program.h"
#include "range_decompress.h"
#include "remove.h"
#include "repair.h"
#include "split.h"

namespace {

// The operation of a run. The first value means that none has been chosen yet, which set_mode and
// main test for.
enum Recovery_mode {
  mode_none,
  mode_alone_to_qv,
  mode_debug_decompress,
  mode_debug_delay,
  mode_debug_repair,
  mode_decompress,
  mode_dump,
  mode_list,
  mode_merge,
  mode_range_decompress,
  mode_remove,
  mode_repair,
  mode_show_packets,
  mode_split,
  mode_strip,
  mode_test,
};

// Codes of the options that have no letter. They start at 256, above the letters used as codes in
// option_table, so that both kinds can be cases of one switch in main.
enum Long_only_option {
  opt_dump = 256,
  opt_dump_tdata,
  opt_loose_trailing,
  opt_remove,
  opt_remove_tdata,
  opt_strip,
  opt_strip_tdata,
};

// Each code needs a case in main's switch, or the option ends in fail_internal. Code 0 cannot
// stand for an option, since main takes it as a file name.
const Option_def option_table[] = {
    {'a', "trailing-error", arg_none},
    {'A', "alone-to-qv", arg_none},
    {'c', "stdout", arg_none},
    {'d', "decompress", arg_none},
    {'D', "range-decompress", arg_required},
    {'f', "force", arg_none},
    {'h', "help", arg_none},
    {'i', "ignore-errors", arg_none},
    {'k', "keep", arg_none},
    {'l', "list", arg_none},
    {'m', "merge", arg_none},
    {'n', "threads", arg_required},
    {'o', "output", arg_required},
    {'q', "quiet", arg_none},
    {'R', "repair", arg_none},
    {'s', "split", arg_none},
    {'t', "test", arg_none},
    {'v', "verbose", arg_none},
    {'V', "version", arg_none},
    {'W', "debug-decompress", arg_required},
    {'X', "show-packets", arg_optional},
    {'Y', "debug-delay", arg_required},
    {'Z', "debug-repair", arg_required},
    {opt_dump, "dump", arg_required},
    {opt_dump_tdata, "dump-tdata", arg_none},
    {opt_loose_trailing, "loose-trailing", arg_none},
    {opt_remove, "remove", arg_required},
    {opt_remove_tdata, "remove-tdata", arg_none},
    {opt_strip, "strip", arg_required},
    {opt_strip_tdata, "strip-tdata", arg_none},
    {0, nullptr, arg_none},
};

// Prints in pieces, because the usage line needs the program's name and the debug options depend
// on the verbosity. Write errors are not checked here; the close_standard_output() that main calls
// next turns them into status 1.
void show_help() {
  std::fputs(
      "Qorvfix - Data recovery tool for the qorv compressed format.\n"
      "\n"
      "Qorvfix repairs slightly damaged qorv files, merges the good parts of\n"
      "several damaged copies into one correct file, extracts data from damaged\n"
      "files, and decompresses and tests files.\n"
      "\n"
      "Most files with at most one single-byte error per member can be repaired\n"
      "without any extra redundance.\n"
      "\n"
      "Damaged members can be removed from multimember files, for example from\n"
      "\"tar.qv\" archives, so that the rest of the data stays usable.\n"
      "\n"
      "The data of multimember files can be reached at random, by byte ranges.\n"
      "\n"
      "Metadata kept as trailing data after the last member can be dumped,\n"
      "stripped or removed.\n"
      "\n"
      "Qorvfix is no replacement for regular backups, but a last line of\n"
      "defense for the case where the backups are also damaged.\n",
      stdout);
  std::printf("\nUsage: %s [options] [files]\n", invoked_as);
  std::fputs(
      "\n"
      "Options:\n"
      "  -h, --help                    display this help and exit\n"
      "  -V, --version                 output version information and exit\n"
      "  -a, --trailing-error          exit with error status if trailing data\n"
      "  -A, --alone-to-qv             convert lzma-alone files to qorv format\n"
      "  -c, --stdout                  write to standard output, keep input files\n"
      "  -d, --decompress              decompress\n"
      "  -D, --range-decompress=<n-m>  decompress a range of bytes to stdout\n"
      "  -f, --force                   overwrite existing output files\n"
      "  -i, --ignore-errors           all errors in -D, format errors in -l, --dump\n"
      "  -k, --keep                    keep (don't delete) input files\n"
      "  -l, --list                    print (un)compressed file sizes\n"
      "  -m, --merge                   correct errors in file using several copies\n"
      "  -o, --output=<file>           place the output into <file>\n"
      "  -q, --quiet                   suppress all messages\n"
      "  -R, --repair                  try to repair a small error in file\n"
      "  -s, --split                   split multimember file in single-member files\n"
      "  -t, --test                    test compressed file integrity\n"
      "  -v, --verbose                 be verbose (a 2nd -v gives more)\n"
      "      --loose-trailing          allow trailing data seeming corrupt header\n"
      "      --dump=<list>:d:t         dump members listed/damaged, tdata to stdout\n"
      "      --remove=<list>:d:t       remove members, tdata from files in place\n"
      "      --strip=<list>:d:t        copy files to stdout stripping members given\n",
      stdout);
  // Options are acted on one by one and -h ends the run, so a -v counts here only when it comes
  // before the -h; in "-h -v" the level has not been raised yet.
  if (verbosity_level >= 1)
    std::fputs(
        "  -W, --debug-decompress=<pos>,<val>  set pos to val and decompress to stdout\n"
        "  -X, --show-packets[=<pos>,<val>]  show in stdout the decoded LZMA packets\n"
        "  -Y, --debug-delay=<range>         find max error detection delay in <range>\n"
        "  -Z, --debug-repair=<pos>,<val>    test repair one-byte error at <pos>\n",
        stdout);
  std::fputs(
      "If no file names are given, or if a file is '-', qorvfix decompresses\n"
      "from standard input to standard output.\n"
      "Numbers may be followed by a multiplier: k = kB = 10^3 = 1000,\n"
      "Ki = KiB = 2^10 = 1024, M = 10^6, Mi = 2^20, G = 10^9, Gi = 2^30, etc...\n"
      "\n",
      stdout);
  show_exit_status_help();
  std::fputs(
      "\n"
      "A member list is a list of member numbers and ranges (\"1,3-5\"), counted\n"
      "from the last member when it begins with 'r' and inverted by '^', or the\n"
      "words \"damaged\" and \"tdata\", joined by ':'.\n",
      stdout);
}

// Keeps a run to one operation but lets the same one be given again: "-l -l" stays at mode_list,
// while "-l -t" reaches fail_second_operation() with mode_list set and mode_test wanted. Options
// that share a mode, such as --dump and --dump-tdata, can therefore be combined.
void set_mode(Recovery_mode& mode, Recovery_mode wanted) {
  if (mode != mode_none && mode != wanted) fail_second_operation();
  mode = wanted;
}

// Being noreturn, it can end one_file() on the path that has no name to return. It runs while the
// arguments of an operation are evaluated, so that operation has not started and has created
// nothing yet.
[[noreturn]] void fail_not_one_file() {
  report_error("You must specify exactly 1 file.", 0, true);
  std::exit(1);
}

// What the command line asked for. main fills it option by option, and the two run functions take
// it as const.
struct Run_state {
  Recovery_mode mode = mode_none;
  bool force = false;
  bool ignore_errors = false;
  // Cleared by -a. A selection that includes the trailing data accepts it even then, through
  // Member_selection::index_options.
  bool ignore_trailing = true;
  bool keep_input = false;
  bool loose_trailing = false;
  bool to_stdout = false;
  std::string output_name;
  int threads = threads_not_given;  // -n
  Member_selection member_selection;
  // Shared by -W, -X and -Z, which exclude one another through set_mode. It keeps its initial
  // value when -X comes without an argument.
  Byte_patch byte_patch;
  Byte_range byte_range;
  std::vector<std::string> file_names;
  char terminator = '\n';
};

// The operations that take their file list, or the one file they need,
// and do their own looping. Returns -1 for the other operations.
int run_file_operation(const Run_state& s) {
  const std::vector<std::string>& names = s.file_names;
  // The return type is spelled out because a deduced one would copy the name. The reference points
  // into s.file_names and is valid as long as s is. With no name, or with two, the call does not
  // return.
  const auto one_file = [&]() -> const std::string& {
    if (names.size() != 1) fail_not_one_file();
    return names.front();
  };
  // Unlike one_file, this returns after reporting, and the caller has to turn false into status 1.
  const auto need_files = [&](size_t count, const char* msg) {
    if (names.size() >= count) return true;
    report_error(msg, 0, true);
    return false;
  };
  const Member_selection& selection = s.member_selection;
  // The searches take every processor unless told otherwise.
  const int search_threads = worker_count(s.threads, processors_online());
  switch (s.mode) {
    case mode_range_decompress:
      return run_range_decompress(one_file(), s.output_name, s.byte_range, s.force,
                                  s.ignore_errors, s.ignore_trailing, s.loose_trailing,
                                  s.to_stdout, search_threads);
    case mode_merge:
      if (!need_files(2, "You must specify at least 2 files.")) return 1;
      return run_merge(names, s.output_name, s.force, s.terminator, search_threads);
    // The packet listing and -W are one operation; the last argument alone tells them apart.
    case mode_show_packets:
      return run_debug_decompress(one_file(), s.byte_patch, true);
    case mode_debug_decompress:
      return run_debug_decompress(one_file(), s.byte_patch, false);
    case mode_remove:
      if (!need_files(1, "You must specify at least 1 file.")) return 1;
      return run_remove(names, selection, s.ignore_errors, s.ignore_trailing, s.loose_trailing);
    case mode_debug_repair:
      return run_debug_repair(one_file(), s.byte_patch, s.terminator, search_threads);
    case mode_dump:
    case mode_strip:
      if (!need_files(1, "You must specify at least 1 file.")) return 1;
      return run_dump_or_strip(names, s.output_name, selection, s.force, s.ignore_errors,
                               s.ignore_trailing, s.loose_trailing, s.mode == mode_strip);
    case mode_repair:
      return run_repair(one_file(), s.output_name, s.force, s.terminator, search_threads);
    case mode_split:
      return run_split(one_file(), s.output_name, s.force);
    case mode_debug_delay:
      return run_debug_delay(one_file(), s.byte_range, s.terminator, search_threads);
    case mode_list:
      return run_list(names, {.ignore_errors = s.ignore_errors,
                              .ignore_trailing = s.ignore_trailing,
                              .loose_trailing = s.loose_trailing});
    // Not reached from main: it rejects mode_none and sends mode_decompress, mode_test and
    // mode_alone_to_qv to run_per_file_operation. A new mode needs a case above or a place in that
    // test, or -1 would become the status of the run.
    default:
      return -1;
  }
}

// Decompression, testing and conversion loop over the files themselves and
// catch their failures per file.
int run_per_file_operation(const Run_state& s) {
  Decompress_options options;
  options.testing = s.mode == mode_test;
  options.to_stdout = s.to_stdout;
  options.keep_input = s.keep_input;
  options.force = s.force;
  options.output_name = s.output_name;
  // Passed on as given, perhaps still threads_not_given, whereas run_file_operation settles the
  // number of workers itself.
  options.threads = s.threads;
  options.ignore_trailing = s.ignore_trailing;
  options.loose_trailing = s.loose_trailing;
  if (s.mode == mode_alone_to_qv) return run_alone_to_qv(s.file_names, options);
  return run_decompress(s.file_names, options);
}

}  // namespace

// Works in a fixed order: prepare descriptors and signals, parse the command line, act on the
// options in turn, run the one operation, close standard output. An error the parser finds stops
// the run before any option takes effect; a bad value or a second operation is found only when its
// option's turn comes.
int main(int argc, char* argv[]) {
  // Has to come before anything opens a file. A new file gets the lowest free descriptor, so if
  // the program were started with descriptor 1 closed, the first file opened would take the place
  // of standard output and receive what is written there.
  open_closed_standard_descriptors();
  select_program(recovery_program);  // names the messages, the handler's too
  start_signal_handling();
  // Set before the options are handled, because show_help prints it in the usage line.
  invoked_as = argv[0];
  Run_state s;

  const Option_parser parser(argc, argv, option_table);
  if (!parser.error_text.empty()) {
    report_error(parser.error_text.c_str(), 0, true);
    return 1;
  }
  for (const Parsed_option& option : parser.parsed) {
    // Points into the parser's own string, so it is valid only while parser.parsed stays
    // unchanged.
    const char* const arg = option.argument.c_str();
    switch (option.code) {
      case 0: s.file_names.push_back(option.argument); break;
      case 'a': s.ignore_trailing = false; break;
      case 'A': set_mode(s.mode, mode_alone_to_qv); break;
      case 'c': s.to_stdout = true; break;
      case 'd': set_mode(s.mode, mode_decompress); break;
      // The mode is set first here and in the similar cases below, so a conflict between
      // operations is found before the argument is parsed.
      case 'D':
        set_mode(s.mode, mode_range_decompress);
        parse_byte_range(arg, s.byte_range);
        break;
      case 'f': s.force = true; break;
      // Ends the run at once, as -V does: later options are not acted on, and neither an operation
      // nor a file name is needed. The status is 1 if the text could not be written.
      case 'h': show_help(); return close_standard_output() ? 0 : 1;
      case 'i': s.ignore_errors = true; break;
      case 'k': s.keep_input = true; break;
      case 'l': set_mode(s.mode, mode_list); break;
      case 'm': set_mode(s.mode, mode_merge); break;
      case 'n': s.threads = int(parse_number(arg, 0, max_threads)); break;
      case 'o': s.output_name = option.argument; break;
      // Assigns where -v adds one, so the order matters: "-v -q" ends at -1, "-q -v" at 0 and "-q
      // -v -v" at 1.
      case 'q': verbosity_level = -1; break;
      case 'R': set_mode(s.mode, mode_repair); break;
      case 's': set_mode(s.mode, mode_split); break;
      case 't': set_mode(s.mode, mode_test); break;
      // Further -v options are accepted at level 4 but change nothing.
      case 'v': if (verbosity_level < 4) ++verbosity_level; break;
      case 'V': show_version(); return close_standard_output() ? 0 : 1;
      case 'W':
        set_mode(s.mode, mode_debug_decompress);
        parse_byte_patch(arg, s.byte_patch);
        break;
      case 'X':
        set_mode(s.mode, mode_show_packets);
        // The argument of -X is optional; an empty one means that no byte is to be patched, so it
        // must not reach the parser.
        if (*arg != '\0') parse_byte_patch(arg, s.byte_patch);
        break;
      case 'Y':
        set_mode(s.mode, mode_debug_delay);
        parse_byte_range(arg, s.byte_range);
        break;
      case 'Z':
        set_mode(s.mode, mode_debug_repair);
        parse_byte_patch(arg, s.byte_patch);
        break;
      // The tdata form passes the list syntax's own word for trailing data, so both forms go
      // through one parser and add to one selection: "--dump=1 --dump-tdata" selects the same as
      // "--dump=1:tdata".
      case opt_dump:
      case opt_dump_tdata:
        set_mode(s.mode, mode_dump);
        parse_member_selection(s.member_selection, option.code == opt_dump ? arg : "tdata");
        break;
      case opt_loose_trailing: s.loose_trailing = true; break;
      case opt_remove:
      case opt_remove_tdata:
        set_mode(s.mode, mode_remove);
        parse_member_selection(s.member_selection, option.code == opt_remove ? arg : "tdata");
        break;
      // Dump, remove and strip fill the same member_selection. Their lists cannot mix, because
      // set_mode refuses a second one of the three before its list is read.
      case opt_strip:
      case opt_strip_tdata:
        set_mode(s.mode, mode_strip);
        parse_member_selection(s.member_selection, option.code == opt_strip ? arg : "tdata");
        break;
      default: fail_internal("uncaught option.");
    }
  }
  // Tested only after the loop, so that -h and -V work without an operation.
  if (s.mode == mode_none) {
    report_error("You must specify the operation to be performed.", 0, true);
    return 1;
  }
  arm_cleanup_on_signal();  // at the verbosity asked for
  // On a terminal the carriage return lets the next text overwrite the line; in a file or pipe
  // each text gets a line of its own.
  s.terminator = isatty(STDOUT_FILENO) ? '\r' : '\n';
  // With no file named, these four work on standard input, written as "-". For the others the list
  // stays empty, and one_file or need_files reports it.
  const bool takes_stdin = s.mode == mode_list || s.mode == mode_decompress ||
                           s.mode == mode_test || s.mode == mode_alone_to_qv;
  if (takes_stdin && s.file_names.empty()) s.file_names.push_back("-");

  int status = 0;
  // These three catch failures file by file, so they run outside the try block below.
  if (s.mode == mode_decompress || s.mode == mode_test || s.mode == mode_alone_to_qv) {
    status = run_per_file_operation(s);
  } else {
    // An exception that leaves one of these operations ends the whole run with status 1, even if
    // some of its files were already done.
    try {
      status = run_file_operation(s);
    } catch (const std::bad_alloc&) {
      report_error("Not enough memory.", 0, false);
      cleanup_and_exit(1);
    } catch (const Error& error) {
      // errno must still hold the cause of the failed call here, so nothing that may change it
      // belongs above this line in the handler.
      report_error(error.message, errno, false);
      cleanup_and_exit(1);
    }
  }
  // Listings, result lines and data that did not reach their reader fail
  // the run, whatever the operation closed before.
  return close_standard_output() ? status : std::max(status, 1);
}
