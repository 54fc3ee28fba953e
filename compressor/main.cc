// qorv: compresses files into the qorv format, and decompresses, tests and
// lists them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "compress.h"
#include "decompress.h"
#include "help_texts.h"
#include "file_io.h"
#include "list.h"
#include "lzma_model.h"
#include "messages.h"
#include "numbers.h"
#include "option_parser.h"
#include "program.h"

namespace {

// Turns the command line into one operation with its settings, then hands the file names to
// run_compress, run_decompress or run_list. Options are applied in the order given, so a later one
// overwrites what an earlier one stored in the same field, while file names gather in a list on
// the way. Compression is what remains when no option picks another operation, and two different
// picks are refused. Asking for help or the version ends the run inside the option loop, before
// any file is processed.
enum Program_mode { mode_compress, mode_decompress, mode_list, mode_test };

// Starts at 256, above any single-byte character, so a long-only option cannot share a code with a
// letter in the switch of main.
enum Long_only_option { opt_loose_trailing = 256 };

// The first column is both the short letter and the value main switches on, so a new row also
// needs a case there or it ends in fail_internal. Code 0 closes the table and also marks arguments
// that are file names, so no option can use it.
const Option_def option_table[] = {
    {'0', "fast", arg_none},
    {'1', nullptr, arg_none},
    {'2', nullptr, arg_none},
    {'3', nullptr, arg_none},
    {'4', nullptr, arg_none},
    {'5', nullptr, arg_none},
    {'6', nullptr, arg_none},
    {'7', nullptr, arg_none},
    {'8', nullptr, arg_none},
    {'9', "best", arg_none},
    {'a', "trailing-error", arg_none},
    {'B', "data-size", arg_required},
    {'b', "member-size", arg_required},
    {'c', "stdout", arg_none},
    {'d', "decompress", arg_none},
    {'f', "force", arg_none},
    {'F', "recompress", arg_none},
    {'h', "help", arg_none},
    {'k', "keep", arg_none},
    {'l', "list", arg_none},
    {'m', "match-length", arg_required},
    {'n', "threads", arg_required},
    {'o', "output", arg_required},
    {'q', "quiet", arg_none},
    {'s', "dictionary-size", arg_required},
    {'S', "volume-size", arg_required},
    {'t', "test", arg_none},
    {'v', "verbose", arg_none},
    {'V', "version", arg_none},
    {opt_loose_trailing, "loose-trailing", arg_none},
    {0, nullptr, arg_none},
};

// The defaults and memory figures in the text are plain literals, so they have to be edited by
// hand when the settings change. Output errors are not checked here; the caller learns of them
// from close_standard_output.
void show_help() {
  std::printf("%s - LZMA lossless data compressor.\n", "Qorv");
  std::printf("\nUsage: %s [options] [files]\n", invoked_as);
  std::fputs(
      "\n"
      "Options:\n"
      "  -h, --help                     display this help and exit\n"
      "  -V, --version                  output version information and exit\n"
      "  -a, --trailing-error           exit with error status if trailing data\n"
      "  -b, --member-size=<bytes>      set member size limit in bytes\n"
      "  -B, --data-size=<bytes>        set input block size of threaded compression\n"
      "  -c, --stdout                   write to standard output, keep input files\n"
      "  -d, --decompress               decompress\n"
      "  -f, --force                    overwrite existing output files\n"
      "  -F, --recompress               force re-compression of compressed files\n"
      "  -k, --keep                     keep (don't delete) input files\n"
      "  -l, --list                     print (un)compressed file sizes\n"
      "  -m, --match-length=<bytes>     set match length limit in bytes [36]\n"
      "  -n, --threads=<n>              set number of (de)compression threads\n"
      "  -o, --output=<file>            if reading standard input, write to <file>\n"
      "  -q, --quiet                    suppress all messages\n"
      "  -s, --dictionary-size=<bytes>  set dictionary size limit in bytes [8 MiB]\n"
      "  -S, --volume-size=<bytes>      set volume size limit in bytes, implies -k\n"
      "  -t, --test                     test compressed file integrity\n"
      "  -v, --verbose                  be verbose (a 2nd -v gives more)\n"
      "  -0 .. -9                       set compression level [default 6]\n"
      "      --fast                     alias for -0\n"
      "      --best                     alias for -9\n"
      "      --loose-trailing           allow trailing data seeming corrupt header\n"
      "If no file names are given, or if a file is '-', qorv compresses or\n"
      "decompresses from standard input to standard output.\n"
      "Numbers may be followed by a multiplier: k = kB = 10^3 = 1000,\n"
      "Ki = KiB = 2^10 = 1024, M = 10^6, Mi = 2^20, G = 10^9, Gi = 2^30, etc...\n"
      "Dictionary sizes 12 to 29 are interpreted as powers of two, meaning 2^12\n"
      "to 2^29 bytes.\n"
      "\n"
      "No single scale of levels suits every file, because LZMA has two main\n"
      "parameters: the dictionary size and the match length limit. Large files,\n"
      "or very repetitive ones, may compress better when --dictionary-size and\n"
      "--match-length are given directly instead of a level.\n"
      "\n"
      "With --threads other than 1 (0 = one per processor), the input is cut\n"
      "into blocks of --data-size bytes [2 dictionaries, at least 2 MiB], coded\n"
      "independently: the output depends on the block size, not on the number\n"
      "of threads. Each thread needs about 10 dictionaries and 2 blocks (115 MiB\n"
      "at level 6; a block more from a pipe). Compression uses 1 thread unless\n"
      "--threads says otherwise; decompression and testing use one per processor.\n"
      "\n",
      stdout);
  show_exit_status_help();
}

// mode_compress doubles as "nothing chosen yet", so the first choice is accepted. Repeating a
// choice is harmless: -d -d stays at mode_decompress, while -d -t reaches fail_second_operation.
void set_mode(Program_mode& mode, Program_mode wanted) {
  if (mode != mode_compress && mode != wanted) fail_second_operation();
  mode = wanted;
}

// Sizes 12 to 29 written as a plain integer are powers of two.
uint32_t dictionary_size_argument(const char* arg) {
  char* end = nullptr;
  // Base 0 also takes hexadecimal and octal, so 0x10 counts as 16.
  const long long exponent = std::strtoll(arg, &end, 0);
  // "16" gives 1 << 16 = 65536. "16Ki" stops at the K, so *end is not the terminator and the text
  // is parsed below as a byte count; end != arg turns away text without digits.
  if (end != arg && *end == '\0' && exponent >= 12 && exponent <= 29) return uint32_t{1} << exponent;
  // The bounds equal 2^12 and 2^29, the same range the exponents cover, and the upper one fits in
  // uint32_t.
  return uint32_t(parse_number(arg, 4096, int64_t{1} << 29));
}

}  // namespace

int main(int argc, char* argv[]) {
  // Has to come before any file is opened: the system hands out the lowest free descriptor, so
  // with standard output closed, a data file could become descriptor 1 and receive messages or
  // other output.
  open_closed_standard_descriptors();
  select_program(compressor_program);  // names the messages, the handler's too
  start_signal_handling();
  invoked_as = argv[0];
  Program_mode mode = mode_compress;
  Compress_settings compress;
  Decompress_options options;

  const Option_parser parser(argc, argv, option_table);
  // Checked before any option acts, so a bad option is reported even when -h comes before it.
  if (!parser.error_text.empty()) {
    report_error(parser.error_text.c_str(), 0, true);
    return 1;
  }
  std::vector<std::string> file_names;
  for (const Parsed_option& option : parser.parsed) {
    const char* const arg = option.argument.c_str();
    switch (option.code) {
      case 0: file_names.push_back(option.argument); break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        compress.set_level(option.code - '0');
        break;
      case 'a': options.ignore_trailing = false; break;
      case 'B': compress.data_size = parse_number(arg, 4096, max_data_size); break;
      case 'b': compress.member_size_limit = parse_number(arg, 100000, int64_t{1} << 51); break;
      case 'c': options.to_stdout = true; break;
      case 'd': set_mode(mode, mode_decompress); break;
      case 'f': options.force = true; break;
      case 'F': compress.recompress = true; break;
      // Standard output is buffered, so a full disk may show only when it is closed; that result
      // decides the exit status.
      case 'h': show_help(); return close_standard_output() ? 0 : 1;
      case 'k': options.keep_input = true; break;
      case 'l': set_mode(mode, mode_list); break;
      case 'm':
        compress.match_length_limit = int(parse_number(arg, min_match_length_limit, max_match_len));
        // The fast encoder has a fixed dictionary and no adjustable match length, so an explicit
        // value for either needs the other encoder. This undoes an earlier -0.
        compress.use_fast_encoder = false;
        break;
      case 'n': options.threads = int(parse_number(arg, 0, max_threads)); break;
      case 'o': options.output_name = option.argument; break;
      // A later -v counts up from here: -q -v gives 0, while -v -q ends at -1.
      case 'q': verbosity_level = -1; break;
      case 's':
        compress.dict_size = dictionary_size_argument(arg);
        compress.use_fast_encoder = false;
        break;
      case 'S': compress.volume_size_limit = parse_number(arg, 100000, int64_t{1} << 62); break;
      case 't': set_mode(mode, mode_test); break;
      case 'v': if (verbosity_level < 4) ++verbosity_level; break;
      case 'V': show_version(); return close_standard_output() ? 0 : 1;
      case opt_loose_trailing: options.loose_trailing = true; break;
      default: fail_internal("uncaught option.");
    }
  }
  arm_cleanup_on_signal();  // at the verbosity asked for
  // With no names, "-" stands for standard input, and the functions below get at least one entry.
  if (file_names.empty()) file_names.push_back("-");

  switch (mode) {
    case mode_decompress:
    case mode_test:
      // Testing takes the same path as decompression and differs only by this flag.
      options.testing = mode == mode_test;
      return run_decompress(file_names, options);
    case mode_list:
      try {
        const int status = run_list(file_names, {.ignore_trailing = options.ignore_trailing,
                                                 .loose_trailing = options.loose_trailing});
        // A failed close raises a status of 0 to 1 but leaves a higher one alone: 2 stays 2.
        return close_standard_output() ? status : std::max(status, 1);
      } catch (const std::bad_alloc&) {
        report_error("Not enough memory.", 0, false);
        return 1;
      }
    case mode_compress:
      break;
  }
  // Compression takes options too, since choices such as -c, -f, -k and -o are stored there for
  // both directions.
  return run_compress(file_names, options, compress);
}
