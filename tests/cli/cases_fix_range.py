"""Range decompression (-D): exactly the bytes of the range, from the members
the range touches only, to standard output or to -o; the range cut at the end
of the data; damaged members with and without -i; and the output that is
the input."""
import os
import re

from harness import (Case, give_input_attributes, has_input_attributes, make_member,
                     random_data, text_data)

PARTS = [text_data(20_000), random_data(5_000), text_data(8_000, seed=5)]
DATA = b"".join(PARTS)  # 33000 bytes: members' data at 0, 20000 and 25000
MEMBERS = [make_member(PARTS[0]), make_member(PARTS[1], 1 << 16), make_member(PARTS[2], 4096)]
F = b"".join(MEMBERS)
FILES = {"f.qv": F}
OLD = b"an older file\n"


def damaged(member_number):
    """F with a byte in the middle of that member's stream changed."""
    start = sum(len(m) for m in MEMBERS[:member_number - 1])
    pos = start + len(MEMBERS[member_number - 1]) // 2
    return F[:pos] + bytes([F[pos] ^ 0x21]) + F[pos + 1:]


SECOND_DAMAGED = damaged(2)
# The second member's magic broken: with -i the index holds a gap there.
SECOND_HEADLESS = F[:len(MEMBERS[0])] + b"X" + F[len(MEMBERS[0]) + 1:]
GARBAGE = b"not a member " * 6
# 70 bytes between the first two members.
INSERTED = MEMBERS[0] + GARBAGE[:70] + MEMBERS[1] + MEMBERS[2]


def gap_text(size, pos):
    return (f"  f.qv: Gap of {size} bytes at pos {pos}; if it held a member, the data from "
            "there on are shifted.\n")


# The decoder's verdict on the damaged member, whichever it finds.
DAMAGE_REPORT = r"  f\.qv: (?:Decoder error at pos \d+\n|[^\n]*mismatch[^\n]*\n(?:[^\n]*\n)*)"


def slice_case(name, arg, begin, end, extra=()):
    return Case(name, ["-D", arg, *extra, "f.qv"], files=FILES, stdout=DATA[begin:end],
                after=FILES)


def output_holds(name, head, tail):
    """A check: the file begins with `head` and ends with `tail`."""
    def check(directory):
        content = (directory / name).read_bytes()
        ok = content.startswith(head) and content.endswith(tail)
        return [] if ok else [f"{name}: {len(content)} bytes without the other members' data"]
    return check


def announcement(begin, end, size, total):
    return f"Decompressing range {begin}B to {end}B ({size}of {total}Bytes)\n"


CASES = [
    # The bytes of the range, as a slice of the data gives them.
    slice_case("inside one member", "100-200", 100, 200),
    slice_case("inside the last member", "30000,7", 30_000, 30_007),
    slice_case("across a member boundary", "19990,20", 19_990, 20_010),
    slice_case("across all members", "10-32990", 10, 32_990),
    slice_case("open-ended", "24000", 24_000, 33_000),
    slice_case("from the start by size", ",50", 0, 50),
    slice_case("the whole data", "0", 0, 33_000),
    slice_case("with a multiplier", "1k-2k", 1000, 2000),
    slice_case("ending past the data", "32000-99999", 32_000, 33_000),
    # Only the members the range touches are decoded.
    Case("size 1 at the first byte of the second member", ["-vvv", "-D", "20000,1", "f.qv"],
         files=FILES, stdout=DATA[20_000:20_001],
         stderr=re.compile(re.escape(announcement("20 k", "20001 ", "1 ", "33 k"))
                           + r"Decompressing member   2\n  f\.qv: [^\n]*done\n"
                           r"Byte range decompressed successfully\.\n")),
    Case("members numbered in file order", ["-vvv", "-D", "19999-25001", "f.qv"],
         files=FILES, stdout=DATA[19_999:25_001],
         stderr=re.compile(re.escape(announcement("19999 ", "25001 ", "5002 ", "33 k"))
                           + "".join(rf"Decompressing member   {n}\n  f\.qv: [^\n]*done\n"
                                     for n in (1, 2, 3))
                           + r"Byte range decompressed successfully\.\n")),
    Case("a damaged member outside the range is not read", ["-D", "25000-25100", "f.qv"],
         files={"f.qv": SECOND_DAMAGED}, stdout=DATA[25_000:25_100]),
    Case("one member is not numbered", ["-vvv", "-D", "5,5", "one.qv"],
         files={"one.qv": MEMBERS[0]}, stdout=DATA[5:10],
         stderr=re.compile(re.escape(announcement("5 ", "10 ", "5 ", "20 k"))
                           + r"  one\.qv: [^\n]*done\nByte range decompressed successfully\.\n")),
    # The announcement at -v, with exact decimal prefixes; a cut range
    # announces the cut size.
    Case("announcement", ["-v", "-D", "1000,1000", "f.qv"], files=FILES,
         stdout=DATA[1000:2000], stderr=announcement("1 k", "2 k", "1 k", "33 k")),
    Case("announcement of a cut range", ["-v", "-D", "30000-99999", "f.qv"], files=FILES,
         stdout=DATA[30_000:], stderr=announcement("30 k", "33 k", "3 k", "33 k")),
    Case("announcement without prefixes", ["-v", "-D", "1500,1", "f.qv"], files=FILES,
         stdout=DATA[1500:1501], stderr=announcement("1500 ", "1501 ", "1 ", "33 k")),
    # Nothing to do: no output, status 0.
    *[Case(f"starting {where} the end", ["-D", arg, "-o", "out", "f.qv"], files=FILES,
           stderr="qorvfix: f.qv: Nothing to do.\n", after={"out": None, "f.qv": F})
      for where, arg in [("at", "33000"), ("past", "40000-50000")]],
    # To -o: the output gets the input's attributes; --stdout wins over -o.
    Case("to -o", ["-D", "19990,20", "-o", "out", "f.qv"], files=FILES,
         setup=give_input_attributes("f.qv"), check=has_input_attributes("out"),
         after={"out": DATA[19_990:20_010], "f.qv": F}),
    Case("--stdout wins over -o", ["-c", "-D", "5-9", "-o", "out", "f.qv"], files=FILES,
         stdout=DATA[5:9], after={"out": None}),
    Case("existing output", ["-D", "5-9", "-o", "out", "f.qv"], files={**FILES, "out": OLD},
         status=1,
         stderr="qorvfix: Output file 'out' already exists. Use '--force' to overwrite it.\n",
         after={"out": OLD}),
    Case("existing output with --force", ["-f", "-D", "5-9", "-o", "out", "f.qv"],
         files={**FILES, "out": OLD}, after={"out": DATA[5:9]}),
    # An output that is the input is refused before anything is written.
    Case("output is the input", ["-D", "0-10", "-f", "-o", "f.qv", "f.qv"], files=FILES,
         status=1, stderr="qorvfix: Output file 'f.qv' is the input file.\n", after=FILES),
    Case("output is a link to the input", ["-D", "0-10", "-f", "-o", "link", "f.qv"],
         files=FILES, setup=lambda d: os.link(d / "f.qv", d / "link"), status=1,
         stderr="qorvfix: Output file 'link' is the input file.\n",
         after={"f.qv": F, "link": F}),
    # A damaged member in the range: without -i the output is deleted; with
    # it the other members' bytes are written and the status is still 2.
    Case("damaged member, to -o", ["-D", "19000-26000", "-o", "out", "f.qv"],
         files={"f.qv": SECOND_DAMAGED}, status=2,
         stderr=re.compile(DAMAGE_REPORT
                           + r"qorvfix: Deleting output file 'out', if it exists\.\n"),
         after={"out": None, "f.qv": SECOND_DAMAGED}),
    Case("damaged member, to stdout", ["-D", "19000-26000", "f.qv"],
         files={"f.qv": SECOND_DAMAGED}, status=2, stdout=None,
         stderr=re.compile(DAMAGE_REPORT)),
    Case("damaged member with -i", ["-vv", "-i", "-D", "19000-26000", "-o", "out", "f.qv"],
         files={"f.qv": SECOND_DAMAGED}, status=2,
         stderr=re.compile(r"(?!.*successfully).*", re.DOTALL),
         check=output_holds("out", DATA[19_000:20_000], DATA[25_000:26_000])),
    # A gap before a member written is damage, whether it held a member
    # (the data after it are shifted) or bytes inserted (they are not).
    Case("destroyed member with -i", ["-i", "-D", "0", "f.qv"], files={"f.qv": SECOND_HEADLESS},
         status=2, stdout=PARTS[0] + PARTS[2],
         stderr=gap_text(len(MEMBERS[1]), len(MEMBERS[0]))),
    Case("inserted bytes with -i", ["-i", "-D", "0", "f.qv"], files={"f.qv": INSERTED},
         status=2, stdout=DATA, stderr=gap_text(70, len(MEMBERS[0]))),
    Case("two gaps before the range with -i", ["-i", "-D", "25000", "f.qv"],
         files={"f.qv": INSERTED[:-len(MEMBERS[2])] + GARBAGE[:30] + MEMBERS[2]},
         status=2, stdout=PARTS[2],
         stderr=gap_text(70, len(MEMBERS[0]))
         + gap_text(30, len(MEMBERS[0]) + 70 + len(MEMBERS[1]))),
    Case("gap after the range with -i", ["-i", "-D", "0-100", "f.qv"],
         files={"f.qv": SECOND_HEADLESS}, stdout=PARTS[0][:100]),
    Case("the same range undamaged at -vv", ["-vv", "-D", "19000-26000", "-o", "out", "f.qv"],
         files=FILES, stderr=re.compile(r".*\nByte range decompressed successfully\.\n",
                                        re.DOTALL),
         after={"out": DATA[19_000:26_000]}),
    # Index failures are the file's verdict; "-" is a file name here.
    Case("not in the format", ["-D", "0-10", "-o", "out", "t.txt"], files={"t.txt": OLD * 10},
         status=2, stderr=re.compile(r"qorvfix: t\.txt: [^\n]+\n"), after={"out": None}),
    Case("trailing data refused with -a", ["-a", "-D", "0-10", "f.qv"],
         files={"f.qv": F + b"tail"}, status=2, stderr=re.compile(r"qorvfix: f\.qv: [^\n]+\n")),
    Case("trailing data accepted", ["-D", "32990", "f.qv"], files={"f.qv": F + b"tail"},
         stdout=DATA[32_990:]),
    Case("'-' is a file name", ["-D", "0-10", "-"], stdin=F, status=1,
         stderr=f"qorvfix: -: Can't open input file: {os.strerror(2)}\n"),
]
