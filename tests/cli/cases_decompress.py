"""Round trips, output naming, and what happens to input and output files."""
import os
import random
import re

from harness import (Case, give_input_attributes, has_default_mode, has_input_attributes,
                     make_member, random_data, text_data)

TEXT = text_data(300_000)
BINARY = random_data(40_000)
EMPTY = b""
A = make_member(TEXT)
# A dictionary smaller than the data makes the decoder wrap around it.
SMALL_DICT = make_member(TEXT, 4096)
MULTI = make_member(TEXT) + make_member(EMPTY) + make_member(BINARY, 1 << 20)
MULTI_DATA = TEXT + EMPTY + BINARY
OLD = b"an older file\n"
# 800 bytes in a member of 109: 100 x 109 / 800 is 13.625 exactly, which
# rounds to 13.62, while 109 / 800 x 100 comes out just above it.
RATIO_DATA = (random.Random(52).randbytes(52) + b"0123456789" * 80)[:800]
RATIO_MEMBER = make_member(RATIO_DATA)


def per_member_lines(name, count, verdict):
    return re.compile((rf"  {re.escape(name)}: [^\n]*{verdict}\n") * count)


CASES = [
    Case("the ratio of -vv", ["-tvv", "a.qv"], files={"a.qv": RATIO_MEMBER},
         stderr="  a.qv:  7.339:1, 13.62% ratio, 86.38% saved.  ok\n",
         check=lambda d: [] if len(RATIO_MEMBER) == 109 else ["the member is not 109 bytes"]),
    # Round trips.
    Case("to a file", ["-d", "a.qv"], files={"a.qv": A}, after={"a": TEXT, "a.qv": None}),
    Case("dictionary wraps", ["-d", "w.qv"], files={"w.qv": SMALL_DICT}, after={"w": TEXT}),
    Case("several members", ["-d", "m.qv"], files={"m.qv": MULTI}, after={"m": MULTI_DATA}),
    Case("to stdout", ["-dc", "a.qv"], files={"a.qv": A}, stdout=TEXT, after={"a.qv": A}),
    Case("stdin to stdout", ["-d"], stdin=MULTI, stdout=MULTI_DATA),
    Case("several files to stdout", ["-d", "--stdout", "a.qv", "m.qv"],
         files={"a.qv": A, "m.qv": MULTI}, stdout=TEXT + MULTI_DATA,
         after={"a.qv": A, "m.qv": MULTI}),
    Case("test passes", ["-t", "a.qv", "m.qv", "w.qv"],
         files={"a.qv": A, "m.qv": MULTI, "w.qv": SMALL_DICT},
         after={"a.qv": A, "m.qv": MULTI, "a": None, "m": None}),
    Case("test stdin", ["--test", "-"], stdin=MULTI),
    Case("stdin is read once", ["-dc", "-", "", "-"], stdin=A, stdout=TEXT),
    # One line per file at -v, its name padded to the longest name.
    Case("done at -v", ["-dv", "a.qv"], files={"a.qv": A}, stderr="  a.qv: done\n"),
    Case("ok at -v, padded", ["-tv", "a.qv", "-", "m.qv"], files={"a.qv": A, "m.qv": MULTI},
         stdin=A, stderr="  a.qv:    ok\n  (stdin): ok\n  m.qv:    ok\n"),
    # One line per member at -vv.
    Case("lines per member", ["-tvv", "m.qv"], files={"m.qv": MULTI},
         stderr=per_member_lines("m.qv", 3, "ok")),
    Case("decompress lines per member", ["-dvv", "m.qv"], files={"m.qv": MULTI},
         stderr=per_member_lines("m.qv", 3, "done"), after={"m": MULTI_DATA}),
    # Output names.
    Case(".tqv becomes .tar", ["-d", "b.tqv"], files={"b.tqv": A}, after={"b.tar": TEXT}),
    Case("unknown ending", ["-d", "c.bin"], files={"c.bin": A},
         after={"c.bin.out": TEXT, "c.bin": None}),
    Case("unknown ending at -v", ["-dv", "c.qV"], files={"c.qV": A},
         stderr="qorv: Can't guess original name for 'c.qV' -- using 'c.qV.out'\n"
                "  c.qV: done\n",
         after={"c.qV.out": TEXT}),
    Case("only the ending", ["-d", ".qv"], files={".qv": A}, after={".qv.out": TEXT}),
    Case("--output for stdin", ["-d", "-o", "out"], stdin=A, after={"out": TEXT},
         check=has_default_mode("out")),
    Case("--output ignored for a named input", ["-d", "-o", "out", "a.qv"], files={"a.qv": A},
         after={"a": TEXT, "out": None}),
    # Existing outputs, --force, keeping the input.
    Case("existing output skipped, run goes on", ["-d", "a.qv", "b.qv"],
         files={"a.qv": A, "a": OLD, "b.qv": A}, status=1,
         stderr="qorv: Output file 'a' already exists, skipping.\n",
         after={"a": OLD, "a.qv": A, "b": TEXT, "b.qv": None}),
    Case("existing --output skipped", ["-d", "-o", "out"], stdin=A, files={"out": OLD},
         status=1, stderr="qorv: Output file 'out' already exists, skipping.\n",
         after={"out": OLD}),
    Case("--force overwrites", ["-df", "a.qv"], files={"a.qv": A, "a": OLD},
         after={"a": TEXT, "a.qv": None}),
    Case("--force with --output", ["-d", "--force", "-o", "out"], stdin=A, files={"out": OLD},
         after={"out": TEXT}),
    # An output name may lead to the input itself, which --force never empties.
    *[Case(f"--force on a {kind} to the input", ["-df", "a.qv"], files={"a.qv": A}, setup=link,
           status=1, stderr="qorv: Output file 'a' is the input file, skipping.\n",
           after={"a.qv": A, "a": A})
      for kind, link in [("hard link", lambda d: os.link(d / "a.qv", d / "a")),
                         ("symbolic link", lambda d: os.symlink("a.qv", d / "a"))]],
    Case("--force --output naming standard input", ["-d", "-f", "-o", "out"], files={"out": A},
         preexec=lambda: os.dup2(os.open("out", os.O_RDONLY), 0), status=1,
         stderr="qorv: Output file 'out' is the input file, skipping.\n", after={"out": A}),
    Case("--keep", ["-dk", "a.qv"], files={"a.qv": A}, after={"a": TEXT, "a.qv": A}),
    Case("input attributes", ["-d", "a.qv"], files={"a.qv": A}, setup=give_input_attributes("a.qv"),
         check=has_input_attributes("a"), after={"a": TEXT, "a.qv": None}),
]
