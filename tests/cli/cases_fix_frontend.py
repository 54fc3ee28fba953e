"""The command line of qorvfix: the one operation of a run, the number of
file names each operation takes, the byte patch and byte range arguments,
help and version, and verbosity."""
import os
import re

from harness import Case, make_member, text_data

DATA = text_data(10_000)
A = make_member(DATA)
HINT = "Try 'qorvfix --help' for more information.\n"
NO_OPERATION = "qorvfix: You must specify the operation to be performed.\n" + HINT
SECOND_OPERATION = "qorvfix: Only one operation can be specified.\n" + HINT
EXACTLY_ONE = "qorvfix: You must specify exactly 1 file.\n" + HINT
AT_LEAST_ONE = "qorvfix: You must specify at least 1 file.\n" + HINT
AT_LEAST_TWO = "qorvfix: You must specify at least 2 files.\n" + HINT
BAD_SEPARATOR = "qorvfix: Bad separator between <pos> and <val>.\n" + HINT
BAD_RANGE = "qorvfix: Bad decompression range.\n" + HINT
OUT_OF_LIMITS = "qorvfix: Numerical argument out of limits.\n"
BAD_NUMBER = "qorvfix: Bad or missing numerical argument.\n" + HINT

OPTION_LINES = b"""
Options:
  -h, --help                    display this help and exit
  -V, --version                 output version information and exit
  -a, --trailing-error          exit with error status if trailing data
  -A, --alone-to-qv             convert lzma-alone files to qorv format
  -c, --stdout                  write to standard output, keep input files
  -d, --decompress              decompress
  -D, --range-decompress=<n-m>  decompress a range of bytes to stdout
  -f, --force                   overwrite existing output files
  -i, --ignore-errors           all errors in -D, format errors in -l, --dump
  -k, --keep                    keep (don't delete) input files
  -l, --list                    print (un)compressed file sizes
  -m, --merge                   correct errors in file using several copies
  -o, --output=<file>           place the output into <file>
  -q, --quiet                   suppress all messages
  -R, --repair                  try to repair a small error in file
  -s, --split                   split multimember file in single-member files
  -t, --test                    test compressed file integrity
  -v, --verbose                 be verbose (a 2nd -v gives more)
      --loose-trailing          allow trailing data seeming corrupt header
      --dump=<list>:d:t         dump members listed/damaged, tdata to stdout
      --remove=<list>:d:t       remove members, tdata from files in place
      --strip=<list>:d:t        copy files to stdout stripping members given
"""
DEBUG_LINES = b"""\
  -W, --debug-decompress=<pos>,<val>  set pos to val and decompress to stdout
  -X, --show-packets[=<pos>,<val>]  show in stdout the decoded LZMA packets
  -Y, --debug-delay=<range>         find max error detection delay in <range>
  -Z, --debug-repair=<pos>,<val>    test repair one-byte error at <pos>
"""
CLOSING_LINES = b"""\
If no file names are given, or if a file is '-', qorvfix decompresses
from standard input to standard output.
Numbers may be followed by a multiplier: k = kB = 10^3 = 1000,
Ki = KiB = 2^10 = 1024, M = 10^6, Mi = 2^20, G = 10^9, Gi = 2^30, etc...

Exit status: 0 for a normal exit, 1 for environmental problems (file
not found, invalid flags, I/O errors, etc), 2 to indicate a corrupt or
invalid input file, 3 for an internal consistency error (eg, bug) which
caused qorvfix to panic.
"""


def help_text(debugging):
    """The help: description, usage line, options (with the debugging ones
    when asked for), closing lines, and whatever the tool adds after them."""
    return re.compile(rb"(?:[^\n]*\n)+\nUsage: qorvfix \[options\] \[files\]\n"
                      + re.escape(OPTION_LINES + (DEBUG_LINES if debugging else b"")
                                  + CLOSING_LINES) + rb"(?:[^\n]*\n)*", re.DOTALL)


def usage(name, args, stderr):
    """A usage error: status 1, nothing on standard output, the file untouched."""
    return Case(name, args, files={"a.qv": A, "b.qv": A}, status=1, stderr=stderr,
                after={"a.qv": A, "b.qv": A, "a": None})


# The operations that need exactly one name, each with its argument.
ONE_FILE_OPERATIONS = [["-D", "0-10"], ["-R"], ["-s"], ["-W", "10,0"], ["-X"], ["-Y", "0-10"],
                       ["-Z", "10,0"]]

PATCH_ERRORS = [("1000", BAD_SEPARATOR), ("1000;5", BAD_SEPARATOR),
                ("1000,256", OUT_OF_LIMITS), ("1000,-1", OUT_OF_LIMITS),
                ("1000,+256", OUT_OF_LIMITS), ("x,1", BAD_NUMBER), ("1000,f", BAD_NUMBER)]
RANGE_ERRORS = [("100-100", BAD_RANGE), ("200-100", BAD_RANGE), ("100x", BAD_RANGE),
                ("100,0", OUT_OF_LIMITS), (str(2**63 - 1), OUT_OF_LIMITS),
                (f"{2**63 - 2},2", BAD_RANGE), (f"10-{2**63}", OUT_OF_LIMITS),
                (",", BAD_NUMBER), ("100-", BAD_NUMBER)]

CASES = [
    usage("no arguments", [], NO_OPERATION),
    usage("no operation", ["-v", "-f", "a.qv"], NO_OPERATION),
    usage("decompress and test", ["-d", "-t", "a.qv"], SECOND_OPERATION),
    usage("test and list", ["--test", "--list", "a.qv"], SECOND_OPERATION),
    # The second operation fails before its argument is looked at.
    usage("second operation with a bad argument", ["-d", "-D", "x", "a.qv"], SECOND_OPERATION),
    usage("second operation with a list", ["-t", "--dump=x"], SECOND_OPERATION),
    usage("range and delay", ["-D", "0-10", "-Y", "0-10", "a.qv"], SECOND_OPERATION),
    *[usage(f"{' '.join(op)} without a name", op, EXACTLY_ONE) for op in ONE_FILE_OPERATIONS],
    *[usage(f"{' '.join(op)} with two names", op + ["a.qv", "b.qv"], EXACTLY_ONE)
      for op in ONE_FILE_OPERATIONS],
    usage("dump and strip", ["--dump=1", "--strip=1", "a.qv"], SECOND_OPERATION),
    usage("strip-tdata and remove", ["--strip-tdata", "--remove=1", "a.qv"], SECOND_OPERATION),
    *[usage(f"{op} without a name", [op], AT_LEAST_ONE)
      for op in ["--dump=1", "--strip=1", "--remove=1", "--dump-tdata"]],
    # Dump given twice, or with dump-tdata, is one operation with both lists.
    Case("dump given twice", ["--dump=1", "--dump=2", "a.qv"], files={"a.qv": A + A},
         stdout=A + A, after={"a.qv": A + A}),
    Case("dump with dump-tdata", ["--dump=1", "--dump-tdata", "a.qv"],
         files={"a.qv": A + A + b"tail"}, stdout=A + b"tail"),
    usage("merge without a name", ["-m"], AT_LEAST_TWO),
    usage("merge with one name", ["-m", "a.qv"], AT_LEAST_TWO),
    # The same operation twice: the later range replaces the earlier one.
    Case("range given twice", ["-D", "0-5", "-D", "100,3", "a.qv"], files={"a.qv": A},
         stdout=DATA[100:103], after={"a.qv": A}),
    Case("test given twice", ["-t", "--test", "a.qv"], files={"a.qv": A}),
    # Argument errors end the run when their option is reached.
    *[usage(f"patch {arg!r}", [opt, arg, "a.qv"], stderr)
      for arg, stderr in PATCH_ERRORS for opt in ["-W", "-Z"]],
    *[usage(f"show-packets patch {arg!r}", [f"--show-packets={arg}", "a.qv"], stderr)
      for arg, stderr in PATCH_ERRORS],
    *[usage(f"range {arg!r}", [opt, arg, "a.qv"], stderr)
      for arg, stderr in RANGE_ERRORS for opt in ["-D", "-Y"]],
    usage("bad range before no operation", ["-D", "1-1"], BAD_RANGE),
    # Long names shortened, against the tool's own table.
    usage("split shortened to two letters", ["--sp"], EXACTLY_ONE),
    *[usage(f"{word} is ambiguous", [word, "a.qv"],
            f"qorvfix: option '{word}' is ambiguous\n" + HINT)
      for word in ["--rem", "--rem=1", "--de", "--ver"]],
    usage("dump is its own name, not a prefix of dump-tdata", ["--dump"],
          "qorvfix: option '--dump' requires an argument\n" + HINT),
    usage("an empty shortened output", ["--outp=", "-D", "0-5", "a.qv"],
          "qorvfix: option '--output' requires an argument\n" + HINT),
    usage("verbose takes no argument", ["--verb=1", "-t", "a.qv"],
          "qorvfix: option '--verbose' doesn't allow an argument\n" + HINT),
    Case("a shortened output names the output", ["--outp=x", "--range=0-5", "a.qv"],
         files={"a.qv": A}, after={"x": DATA[:5], "a.qv": A}),
    Case("an output name that looks like an option", ["-o", "-v", "-D", "0-5", "a.qv"],
         files={"a.qv": A}, after={"-v": DATA[:5]}),
    usage("names after -- are names", ["-t", "--", "-v"],
          f"qorvfix: -v: Can't open input file: {os.strerror(2)}\n"),
    # Help and version go to standard output and end the run at once.
    Case("help", ["-h"], stdout=help_text(False)),
    Case("help after verbose shows the debugging options", ["-v", "--help"],
         stdout=help_text(True)),
    Case("verbose after help changes nothing", ["-h", "-v", "-d", "-t"],
         stdout=help_text(False)),
    Case("help ends the run before the operation", ["-d", "-h", "-t", "a.qv"],
         files={"a.qv": A}, stdout=help_text(False), after={"a.qv": A, "a": None}),
    Case("help then an unknown option", ["-h", "-x"], status=1,
         stderr="qorvfix: invalid option -- 'x'\n" + HINT),
    Case("version", ["-V", "-d", "-t"], stdout=re.compile(rb"qorvfix [^\n]+\n(?:[^\n]*\n)*")),
    # Verbosity: quiet and verbose in command-line order.
    usage("quiet silences usage errors", ["-q", "-R"], ""),
    usage("verbose after quiet is back at the default", ["-q", "-v", "-R"], EXACTLY_ONE),
    Case("quiet after verbose", ["-v", "-q", "-t", "a.qv"], files={"a.qv": A}),
    Case("verbose then test", ["-v", "-t", "a.qv"], files={"a.qv": A}, stderr="  a.qv: ok\n"),
    # The threads option takes a number of threads, 0 for every processor.
    *[Case(f"threads {n}", ["-n", n, "-dc", "a.qv"], files={"a.qv": A}, stdout=DATA)
      for n in ["0", "1", "8"]],
    usage("threads not a number", ["-n", "many", "-dc", "a.qv"], BAD_NUMBER),
    # Standard input when the operation takes it and no name is given.
    Case("test without a name reads standard input", ["-t"], stdin=A),
    Case("decompress without a name", ["-d"], stdin=A, stdout=DATA),
    Case("list without a name", ["-l"], files={"a.qv": A},
         preexec=lambda: os.dup2(os.open("a.qv", os.O_RDONLY), 0),
         stdout=re.compile(rb"   uncompressed      compressed   saved  name\n"
                           rb" +10000 +%d +[0-9.]+%%  \(stdin\)\n" % len(A))),
]

