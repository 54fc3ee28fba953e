"""What begins a file, and the bytes after its last member."""
import re

from harness import Case, make_member, text_data

DATA = text_data(20_000)
MEMBER = make_member(DATA)

TRUNCATED = "  t.qv: Truncated header in multimember file.\n"
CORRUPT = "  t.qv: Corrupt header in multimember file.\n"
NOT_ALLOWED = "qorv: t.qv: Trailing data not allowed.\n"


def shown(text, first_bytes=False):
    """The trailing-data line, on a line of its own after another message."""
    return ("first bytes of " if first_bytes else "") + "trailing data = " + text + "\n"


def announced(text, first_bytes=False):
    return "  t.qv: " + shown(text, first_bytes)


# (tail after the one member, options, status, standard error of a test run)
TAIL_TABLE = [
    (b"", [], 0, ""),
    (b"", ["-a"], 0, ""),
    # A beginning of the magic, up to a whole header, with the input ending:
    # a truncated header whatever the options.
    (b"Q", [], 2, TRUNCATED + shown("51 'Q'")),
    (b"QO", [], 2, TRUNCATED + shown("51 4F 'QO'")),
    (b"QOR", ["--loose-trailing"], 2, TRUNCATED + shown("51 4F 52 'QOR'")),
    (b"QORV", [], 2, TRUNCATED + shown("51 4F 52 56 'QORV'")),
    (b"QORV\x01", [], 2, TRUNCATED + shown("51 4F 52 56 01 'QORV.'")),
    (b"QORV\x01\x10", ["--loose-trailing"], 2, TRUNCATED + shown("51 4F 52 56 01 10 'QORV..'")),
    # Two or three magic bytes in place, 7 bytes or more: a corrupt header,
    # unless --loose-trailing makes it trailing data.
    (b"QOxx\0\0\0", [], 2, CORRUPT + shown("51 4F 78 78 00 00 'QOxx..'", True)),
    (b"QORx\0\0\0", [], 2, CORRUPT + shown("51 4F 52 78 00 00 'QORx..'", True)),
    (b"xORV\x01\x10junk", ["-a"], 2, CORRUPT + shown("78 4F 52 56 01 10 'xORV..'", True)),
    (b"QxRx\0\0\0", [], 2, CORRUPT + shown("51 78 52 78 00 00 'QxRx..'", True)),
    (b"QOxx\0\0\0", ["--loose-trailing"], 0, ""),
    (b"QOxx\0\0\0", ["--loose-trailing", "-a"], 2,
     announced("51 4F 78 78 00 00 'QOxx..'", True) + NOT_ALLOWED),
    # Anything else is trailing data: accepted, or refused with -a.
    (b"\0\0\0", [], 0, ""),
    (b"\0\0\0", ["--trailing-error"], 2, announced("00 00 00 '...'") + NOT_ALLOWED),
    (b"Qxxxxxx", [], 0, ""),
    (b"Qxxxxxx", ["-a"], 2, announced("51 78 78 78 78 78 'Qxxxxx'", True) + NOT_ALLOWED),
    # Exactly 6 bytes are never a corrupt header, and are shown whole.
    (b"QOxxxx", [], 0, ""),
    (b"QOxxxx", ["-a"], 2, announced("51 4F 78 78 78 78 'QOxxxx'") + NOT_ALLOWED),
    (b"ABCDEF", ["-a"], 2, announced("41 42 43 44 45 46 'ABCDEF'") + NOT_ALLOWED),
    # A whole magic starts a member, whose header must then be valid.
    (b"QORV\x00\x10" + bytes(30), [], 2, "  t.qv: Version 0 member format not supported.\n"),
    (b"QORV\x02\x10" + bytes(30), ["--loose-trailing"], 2,
     "  t.qv: Version 2 member format not supported.\n"),
    (b"QORV\x01\x0b" + bytes(30), [], 2, "  t.qv: Invalid dictionary size in member header.\n"),
    (b"QORV\x01\x1e" + bytes(30), [], 2, "  t.qv: Invalid dictionary size in member header.\n"),
]


def tail_case(tail, options, status, stderr):
    return Case(f"tail {tail[:8]!r} {' '.join(options)}", ["-t"] + options + ["t.qv"],
                files={"t.qv": MEMBER + tail}, status=status, stderr=stderr)


# (file contents, standard error of a test run): all status 2.
FIRST_MEMBER_TABLE = [
    (b"", "qorv: f.qv: File ends unexpectedly at member header.\n"),
    (b"QORV\x01\x10", "qorv: f.qv: File ends unexpectedly at member header.\n"),
    (b"abcdef", "qorv: f.qv: File ends unexpectedly at member header.\n"),
    (b"abcdefg", "qorv: f.qv: Bad magic number (file not in qorv format).\n"),
    (b"QORx" + MEMBER[4:], "qorv: f.qv: Bad magic number (file not in qorv format).\n"),
    (b"QORV\x00" + MEMBER[5:], "  f.qv: Version 0 member format not supported.\n"),
]

# A second member cut in its stream: the position counts from the start of
# the file, and the decoder has consumed all of it.
SECOND = make_member(text_data(5_000, seed=3))
CUT = MEMBER + SECOND[:-30]

CASES = [tail_case(*row) for row in TAIL_TABLE] + [
    Case(f"first member {contents[:7]!r}", ["-t", "f.qv"], files={"f.qv": contents}, status=2,
         stderr=stderr)
    for contents, stderr in FIRST_MEMBER_TABLE
] + [
    Case("trailing data shown at -vvvv", ["-tvvvv", "t.qv"], files={"t.qv": MEMBER + b"A\0B"},
         stderr=re.compile(r"  t\.qv: dictionary [^\n]* ok\n"
                           r"  t\.qv: trailing data = 41 00 42 'A\.B'\n")),
    Case("trailing data accepted when decompressing", ["-d", "t.qv"],
         files={"t.qv": MEMBER + b"\0\0\0"}, after={"t": DATA, "t.qv": None}),
    Case("a bad second header deletes the output", ["-d", "t.qv"],
         files={"t.qv": MEMBER + b"QORV\x00\x10" + bytes(30)}, status=2,
         stderr="  t.qv: Version 0 member format not supported.\n"
                "qorv: Deleting output file 't', if it exists.\n",
         after={"t": None, "t.qv": MEMBER + b"QORV\x00\x10" + bytes(30)}),
    Case("refused trailing data deletes the output", ["-da", "t.qv"],
         files={"t.qv": MEMBER + b"\0"}, status=2,
         stderr=announced("00 '.'") + NOT_ALLOWED +
         "qorv: Deleting output file 't', if it exists.\n",
         after={"t": None}),
    Case("position of an error in the second member", ["-t", "t.qv"], files={"t.qv": CUT},
         status=2,
         stderr=re.compile(rf"  t\.qv: (Decoder error|File ends unexpectedly) at pos {len(CUT)}\n")),
]
