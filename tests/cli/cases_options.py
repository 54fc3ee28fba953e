"""The command line of qorv: help, version, usage errors, numeric arguments,
the choice of operation, and verbosity."""
import re
from concurrent.futures import ThreadPoolExecutor

from harness import STDOUT, Case, make_member, run_program, text_data, tmp_directory
from make_member import encode_dict_size

DATA = text_data(10_000)
A = make_member(DATA)
HINT = "Try 'qorv --help' for more information.\n"
OUT_OF_LIMITS = "qorv: Numerical argument out of limits.\n"
BAD_MULTIPLIER = "qorv: Bad multiplier in numerical argument.\n" + HINT
BAD_NUMBER = "qorv: Bad or missing numerical argument.\n" + HINT
SECOND_OPERATION = "qorv: Only one operation can be specified.\n" + HINT

HELP = b"""Qorv - LZMA lossless data compressor.

Usage: qorv [options] [files]

Options:
  -h, --help                     display this help and exit
  -V, --version                  output version information and exit
  -a, --trailing-error           exit with error status if trailing data
  -b, --member-size=<bytes>      set member size limit in bytes
  -B, --data-size=<bytes>        set input block size of threaded compression
  -c, --stdout                   write to standard output, keep input files
  -d, --decompress               decompress
  -f, --force                    overwrite existing output files
  -F, --recompress               force re-compression of compressed files
  -k, --keep                     keep (don't delete) input files
  -l, --list                     print (un)compressed file sizes
  -m, --match-length=<bytes>     set match length limit in bytes [36]
  -n, --threads=<n>              set number of (de)compression threads
  -o, --output=<file>            if reading standard input, write to <file>
  -q, --quiet                    suppress all messages
  -s, --dictionary-size=<bytes>  set dictionary size limit in bytes [8 MiB]
  -S, --volume-size=<bytes>      set volume size limit in bytes, implies -k
  -t, --test                     test compressed file integrity
  -v, --verbose                  be verbose (a 2nd -v gives more)
  -0 .. -9                       set compression level [default 6]
      --fast                     alias for -0
      --best                     alias for -9
      --loose-trailing           allow trailing data seeming corrupt header
If no file names are given, or if a file is '-', qorv compresses or
decompresses from standard input to standard output.
Numbers may be followed by a multiplier: k = kB = 10^3 = 1000,
Ki = KiB = 2^10 = 1024, M = 10^6, Mi = 2^20, G = 10^9, Gi = 2^30, etc...
Dictionary sizes 12 to 29 are interpreted as powers of two, meaning 2^12
to 2^29 bytes.
"""
HELP_PATTERN = re.compile(re.escape(HELP) + rb"\n(?:[^\n]+\n){4}\n(?:[^\n]+\n){6}\n" + re.escape(
    b"""Exit status: 0 for a normal exit, 1 for environmental problems (file
not found, invalid flags, I/O errors, etc), 2 to indicate a corrupt or
invalid input file, 3 for an internal consistency error (eg, bug) which
caused qorv to panic.
"""))


def usage(name, args, stderr):
    """A usage error: status 1, and the input file untouched."""
    return Case(name, args + ["a.qv"], files={"a.qv": A}, status=1, stderr=stderr,
                after={"a.qv": A, "a": None})


def accepted(name, args):
    return Case(name, args + ["a.qv"], files={"a.qv": A}, after={"a": DATA, "a.qv": None})


CASES = [
    Case("version", ["-V"], stdout=re.compile(rb"qorv 0\.1\n.+\n")),
    Case("version stops at once", ["--version", "-m", "1"],
         stdout=re.compile(rb"qorv 0\.1\n.+\n")),
    Case("help", ["--help"], stdout=HELP_PATTERN),
    Case("help abbreviated, later options ignored", ["--he", "-t", "nothere"],
         stdout=HELP_PATTERN),
    usage("unknown option after help", ["-h", "--nothing"],
          "qorv: unrecognized option '--nothing'\n" + HINT),
    usage("unknown option before help", ["--nothing", "-h"],
          "qorv: unrecognized option '--nothing'\n" + HINT),
    usage("invalid short option", ["-dx"], "qorv: invalid option -- 'x'\n" + HINT),
    usage("argument not allowed", ["-d", "--verbose=2"],
          "qorv: option '--verbose' doesn't allow an argument\n" + HINT),
    usage("argument missing", ["-d", "--output="],
          "qorv: option '--output' requires an argument\n" + HINT),
    usage("ambiguous", ["--d"], "qorv: option '--d' is ambiguous\n" + HINT),
    usage("quiet acts only after parsing", ["-q", "--nothing"],
          "qorv: unrecognized option '--nothing'\n" + HINT),
    # Operations.
    usage("decompress and test", ["-d", "-t"], SECOND_OPERATION),
    usage("test and decompress", ["--test", "--decompress"], SECOND_OPERATION),
    usage("list and decompress", ["-l", "-d"], SECOND_OPERATION),
    usage("test and list", ["-t", "-l"], SECOND_OPERATION),
    accepted("decompress twice", ["-d", "--dec"]),
    accepted("level and compression options accepted", ["-d", "-9", "--fast", "-F", "-n", "4"]),
    usage("threads not a number", ["-d", "-n", "x"], BAD_NUMBER),
    usage("threads above the limit", ["-d", "-n", "1025"], OUT_OF_LIMITS),
    usage("data size below the limit", ["-B", "4095"], OUT_OF_LIMITS),
    usage("data size above the limit", ["-B", "1025Mi"], OUT_OF_LIMITS),
    # Numeric arguments, checked even when they do not apply.
    usage("member size below the limit", ["-d", "-b", "99999"], OUT_OF_LIMITS),
    accepted("member size at the limit", ["-d", "-b", "100000"]),
    accepted("member size with multiplier", ["-d", "--member-size=100kB"]),
    usage("member size above the limit", ["-d", "-b", "2251799813685249"], OUT_OF_LIMITS),
    usage("volume size below the limit", ["-d", "-S", "99999"], OUT_OF_LIMITS),
    accepted("volume size at the upper limit", ["-d", "-S", "4Ei"]),
    usage("volume size above the upper limit", ["-d", "-S", "4611686018427387905"],
          OUT_OF_LIMITS),
    usage("match length below", ["-d", "-m", "4"], OUT_OF_LIMITS),
    usage("match length above", ["-d", "--match-length", "274"], OUT_OF_LIMITS),
    accepted("match length at the limits", ["-d", "-m", "5", "-m", "273"]),
    accepted("dictionary size as a power of two", ["-d", "-s", "29"]),
    accepted("dictionary size in kB", ["-d", "-s", "20k"]),
    usage("dictionary size below the limit", ["-d", "-s", "4095"], OUT_OF_LIMITS),
    usage("dictionary size 11", ["-d", "-s", "11"], OUT_OF_LIMITS),
    # Any base: 0x10 is the power 16, 010 (8) is too small as either.
    accepted("dictionary size 0x10", ["-d", "-s", "0x10"]),
    usage("dictionary size 010", ["-d", "-s", "010"], OUT_OF_LIMITS),
    usage("dictionary size 2^29 + 1", ["-d", "-s", "536870913"], OUT_OF_LIMITS),
    usage("bad multiplier", ["-d", "-s", "4K"], BAD_MULTIPLIER),
    usage("B alone is no multiplier", ["-d", "-b", "200000B"], BAD_MULTIPLIER),
    usage("bad number", ["-d", "-m", "x"], BAD_NUMBER),
    usage("empty number", ["-d", "-b", ""], "qorv: option requires an argument -- 'b'\n" + HINT),
    usage("quiet bad number", ["-q", "-d", "-m", "x"], ""),
    usage("bad number after a good file", ["-d", "-m", "5", "-b", "1"], OUT_OF_LIMITS),
    # Verbosity: -q sets -1, each -v adds one.
    Case("quiet then verbose twice", ["-q", "-v", "-v", "-t", "a.qv"], files={"a.qv": A},
         stderr="  a.qv: ok\n"),
    Case("quiet hides errors", ["-q", "-t", "nothere"], status=1),
    # Compression is the operation when no other is given.
    Case("compression is the default", ["a.txt"], files={"a.txt": DATA},
         after={"a.txt": None}, compressed={"a.txt.qv": DATA}),
    Case("compression of stdin to stdout", [], stdin=DATA, stdout=None,
         compressed={STDOUT: DATA}),
]


# Which encoder and which dictionary each command line gives. The normal
# encoder's settings are -s and -m, so a command line selects it with some
# settings when it writes the same bytes as those two options; the fast
# encoder is the one -0 alone selects, and it writes other bytes than the
# normal encoder at level 0's sizes. The header codes the dictionary size
# (the smallest codable size not below it), lowered to the input's size when
# the input is smaller.
LEVEL_INPUT = text_data(1_200_000, seed=11)
FAST = ("-0",)


def normal(dict_size, match_length):
    return ("-s", str(dict_size), "-m", str(match_length))


KiB, MiB = 1 << 10, 1 << 20
LEVEL_TABLE = [
    # command line, the command line it must equal, dictionary size
    (("--fast",), FAST, 64 * KiB),
    (("-9", "-0"), FAST, 64 * KiB),
    (("-s", "1MiB", "-0"), FAST, 64 * KiB),
    (("-m", "20", "-0"), FAST, 64 * KiB),
    (("-0", "-m", "20"), normal(64 * KiB, 20), 64 * KiB),
    (("-0", "-s", "20"), normal(MiB, 16), MiB),
    (("-1",), normal(MiB, 5), MiB),
    (("-2",), normal(3 * MiB // 2, 6), 3 * MiB // 2),
    (("-3",), normal(2 * MiB, 8), 2 * MiB),
    (("-4",), normal(3 * MiB, 12), 3 * MiB),
    (("-5",), normal(4 * MiB, 20), 4 * MiB),
    ((), normal(8 * MiB, 36), 8 * MiB),
    (("-6",), (), 8 * MiB),
    (("-7",), normal(16 * MiB, 68), 16 * MiB),
    (("-8",), normal(24 * MiB, 132), 24 * MiB),
    (("-9",), normal(32 * MiB, 273), 32 * MiB),
    (("--best",), ("-9",), 32 * MiB),
    (("-9", "-1"), ("-1",), MiB),
    (("-1", "-m", "36", "-s", "8MiB"), (), 8 * MiB),
    (("-s", "20k"), normal(20_480, 36), 20_480),
    (("-s", "0x10"), normal(64 * KiB, 36), 64 * KiB),
    (("-s", "12", "-m", "273"), normal(4 * KiB, 273), 4 * KiB),
]


def compressed_with(binary, args):
    with tmp_directory() as tmp:
        status, out, err = run_program(binary, list(args) + ["-c", "-"], tmp, LEVEL_INPUT)
    return out if status == 0 and not err else None


def expected_dictionary_byte(size):
    return encode_dict_size(max(4096, min(size, len(LEVEL_INPUT))))


def level_options(binary):
    command_lines = {args for row in LEVEL_TABLE for args in row[:2]} | {FAST, normal(64 * KiB, 16)}
    with ThreadPoolExecutor(4) as pool:
        outputs = dict(zip(command_lines, pool.map(lambda a: compressed_with(binary, a),
                                                   command_lines)))
    failures = [f"{' '.join(args)}: the run failed" for args, out in outputs.items() if out is None]
    if failures:
        return failures
    if outputs[FAST] == outputs[normal(64 * KiB, 16)]:
        failures.append("-0 writes what the normal encoder writes")
    if outputs[FAST][5] != encode_dict_size(64 * KiB):
        failures.append(f"-0: dictionary byte {outputs[FAST][5]:#x}")
    for args, same_as, dict_size in LEVEL_TABLE:
        if outputs[args] != outputs[same_as]:
            failures.append(f"{' '.join(args)}: other bytes than {' '.join(same_as)}")
        if outputs[args][5] != expected_dictionary_byte(dict_size):
            failures.append(f"{' '.join(args)}: dictionary byte {outputs[args][5]:#x}, "
                            f"expected {expected_dictionary_byte(dict_size):#x}")
    return failures


CHECKS = [level_options]
