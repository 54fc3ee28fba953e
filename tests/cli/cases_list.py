"""Listing: sizes from the members' trailers, on files and on standard input."""
import os

from harness import Case, make_member, text_data

DATA1 = text_data(20_000)
DATA2 = text_data(5_000, seed=3)
M1 = make_member(DATA1)
M2 = make_member(DATA2, 1 << 20)
M3 = make_member(b"")
TWO = M1 + M2
TAIL = b"some trailing text\n"
NO_ENTRY = os.strerror(2)

HEADER = "   uncompressed      compressed   saved  name\n"
VERBOSE_HEADER = "   dict   memb  trail " + HEADER
TABLE_HEADER = " member      data_pos       data_size      member_pos     member_size\n"


def row(uncompressed, compressed, name):
    if uncompressed == 0:
        return "%15d %15d   -INF%%  %s\n" % (0, compressed, name)
    saved = 100 - 100 * compressed / uncompressed
    return "%15d %15d %6.2f%%  %s\n" % (uncompressed, compressed, saved, name)


def out(*lines):
    return "".join(lines).encode()


TWO_ROW = row(25_000, len(TWO), "two.qv")
ONE_ROW = row(20_000, len(M1), "one.qv")
TOTALS = row(45_000, len(TWO) + len(M1), "(totals)")
FILES = {"two.qv": TWO, "one.qv": M1}


def stdin_from(name):
    """Standard input redirected from a file of the run's directory."""
    def redirect():
        fd = os.open(name, os.O_RDONLY)
        os.dup2(fd, 0)
        os.close(fd)
    return redirect


CASES = [
    Case("two files with totals", ["-l", "two.qv", "one.qv"], files=FILES,
         stdout=out(HEADER, TWO_ROW, ONE_ROW, TOTALS), after=FILES),
    Case("empty data", ["--list", "e.qv"], files={"e.qv": M3},
         stdout=out(HEADER, "              0              36   -INF%  e.qv\n")),
    Case("verbose columns", ["-lv", "two.qv", "t.qv"], files={"two.qv": TWO, "t.qv": M1 + TAIL},
         stdout=out(VERBOSE_HEADER, "   1 MiB     2      0 " + TWO_ROW,
                    "  64 KiB     1     19 " + row(20_000, len(M1), "t.qv"),
                    " " * 22 + row(45_000, len(TWO) + len(M1), "(totals)"))),
    Case("member table", ["-lvv", "two.qv", "one.qv"], files=FILES,
         stdout=out(VERBOSE_HEADER, "   1 MiB     2      0 " + TWO_ROW, TABLE_HEADER,
                    "%5d %15d %15d %15d %15d\n" % (1, 0, 20_000, 0, len(M1)),
                    "%5d %15d %15d %15d %15d\n" % (2, 20_000, 5_000, len(M1), len(M2)),
                    VERBOSE_HEADER, "  64 KiB     1      0 " + ONE_ROW, " " * 22 + TOTALS)),
    Case("standard input, once", ["-l", "-", "one.qv", "-"], files=FILES,
         preexec=stdin_from("two.qv"),
         stdout=out(HEADER, row(25_000, len(TWO), "(stdin)"), ONE_ROW, TOTALS)),
    Case("standard input by default", ["-l"], files=FILES, preexec=stdin_from("one.qv"),
         stdout=out(HEADER, row(20_000, len(M1), "(stdin)"))),
    Case("a pipe is not seekable", ["-l"], stdin=TWO, status=1,
         stderr="qorv: (stdin): Input file is not seekable: Illegal seek\n"),
    Case("trailing data refused", ["-la", "t.qv", "one.qv"], files={"t.qv": M1 + TAIL, "one.qv": M1},
         status=2, stdout=out(HEADER, ONE_ROW), stderr="qorv: t.qv: Trailing data not allowed.\n"),
    Case("corrupt header in the tail", ["-l", "t.qv"], files={"t.qv": M1 + b"QOxx\0\0\0"},
         status=2, stderr="qorv: t.qv: Corrupt header in multimember file.\n"),
    Case("corrupt-looking tail with --loose-trailing", ["-l", "--loose-trailing", "t.qv"],
         files={"t.qv": M1 + b"QOxx\0\0\0"}, stdout=out(HEADER, row(20_000, len(M1), "t.qv"))),
    Case("truncated last member", ["-l", "t.qv"], files={"t.qv": TWO[:-10]}, status=2,
         stderr="qorv: t.qv: Last member in input file is truncated or corrupt.\n"),
    Case("failures are skipped and counted", ["-l", "nothere", "dir", "one.qv"], files=FILES,
         setup=lambda directory: (directory / "dir").mkdir(), status=1,
         stdout=out(HEADER, ONE_ROW),
         stderr=f"qorv: nothere: Can't open input file: {NO_ENTRY}\n"
                "qorv: Input file 'dir' is not a regular file.\n"),
    Case("quiet", ["-lq", "t.qv", "nothere"], files={"t.qv": b"not a qorv file at all, no"},
         status=2),
]
