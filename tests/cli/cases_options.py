"""The command line of qorv: help, version, usage errors, numeric arguments,
the choice of operation, and verbosity."""
import re

from harness import Case, make_member, text_data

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
  -c, --stdout                   write to standard output, keep input files
  -d, --decompress               decompress
  -f, --force                    overwrite existing output files
  -F, --recompress               force re-compression of compressed files
  -k, --keep                     keep (don't delete) input files
  -l, --list                     print (un)compressed file sizes
  -m, --match-length=<bytes>     set match length limit in bytes [36]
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
HELP_PATTERN = re.compile(re.escape(HELP) + rb"\n(?:[^\n]+\n){4}\n" + re.escape(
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
    accepted("level and compression options accepted", ["-d", "-9", "--fast", "-F", "-n", "x"]),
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
    # Compression is not in this version: nothing is written and the run fails.
    Case("compression refused", ["a.txt"], files={"a.txt": DATA}, status=1,
         stderr=re.compile(r"qorv: [^\n]+\n"), after={"a.txt": DATA, "a.txt.qv": None}),
    Case("compression refused for stdin", [], stdin=DATA, status=1,
         stderr=re.compile(r"qorv: [^\n]+\n")),
]
