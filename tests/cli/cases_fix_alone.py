"""qorvfix -A: lzma-alone files converted into one-member qorv files."""
import lzma
import os
import random
import struct
import subprocess

from harness import STDOUT, Case, make_member, qorv_binary, run_program, text_data

DATA = text_data(60_000)
OTHER = text_data(20_000, seed=3)


def alone(data, **options):
    """An lzma-alone file of Python's lzma module: unknown size, end marker."""
    filters = [dict({"id": lzma.FILTER_LZMA1}, **options)] if options else None
    return lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filters)


def xz_alone(data, *args):
    return subprocess.run(["xz", "--format=lzma", "-c", *args], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def with_dict_field(file, size):
    return file[:1] + struct.pack("<I", size) + file[5:]


ALONE = alone(DATA)
ALONE_OTHER = alone(OTHER)
REPEATED = random.Random(5).randbytes(5000) * 2  # its one long match reaches 5000 bytes back
LITERALS = random.Random(6).randbytes(3000)
NO_ENTRY = os.strerror(2)


def member_dict_size(member):
    coded = member[5]
    size = 1 << (coded & 31)
    return size - (coded >> 5) * (size >> 4) if size > 4096 else size


def converted(name, data, dict_size=None, at_most=None):
    """A check: `name` is one member that qorv tests and decompresses to
    `data`, whose dictionary is dict_size (or at least 4 KiB and at most
    at_most)."""
    def check(directory):
        path = directory / name
        if not path.exists():
            return [f"{name} is missing"]
        member = path.read_bytes()
        failures = []
        if struct.unpack("<Q", member[-8:])[0] != len(member):
            failures.append(f"{name} is not one member")
        size = member_dict_size(member)
        if dict_size is not None and size != dict_size:
            failures.append(f"dictionary {size}, expected {dict_size}")
        if at_most is not None and not 4096 <= size <= at_most:
            failures.append(f"dictionary {size}, expected 4096 to {at_most}")
        status, _, err = run_program(qorv_binary(), ["-t", name], directory)
        if status != 0:
            failures.append(f"qorv -t: status {status}, {err!r}")
        status, out, err = run_program(qorv_binary(), ["-dc", name], directory)
        if status != 0 or out != data:
            failures.append(f"qorv -dc: status {status}, {len(out)} bytes, {err!r}")
        return failures
    return check


def deleting(name):
    return f"qorvfix: Deleting output file '{name}', if it exists.\n"


# Streams of both encoders at several presets and dictionary sizes; the
# dictionary shrinks to what the stream uses, never beyond the stated one.
ENCODED = [
    ("python default", ALONE, 1 << 23),
    ("python preset 0", alone(DATA, preset=0), 1 << 18),
    ("python 4 KiB", alone(DATA, dict_size=4096), 4096),
    ("xz -0", xz_alone(DATA, "-0"), 1 << 18),
    ("xz -6", xz_alone(DATA, "-6"), 1 << 23),
    ("xz -9e", xz_alone(DATA, "-9e"), 1 << 26),
    ("xz 64 KiB", xz_alone(DATA, "--lzma1=preset=6,dict=64KiB"), 1 << 16),
    ("xz 12 KiB", xz_alone(DATA, "--lzma1=preset=6,dict=12KiB"), 12288),
]

CASES = [
    Case(f"converts {name}", ["-A", "data.lzma"], files={"data.lzma": file},
         after={"data.lzma": None}, check=converted("data.qv", DATA, at_most=stated),
         compressed={"data.qv": DATA})
    for name, file, stated in ENCODED
] + [
    # The dictionary is the smallest codable size that holds the largest
    # distance, and 4 KiB at least.
    Case("5000 bytes back need 5120", ["-A", "a.lzma"], files={"a.lzma": alone(REPEATED)},
         check=converted("a.qv", REPEATED, dict_size=5120)),
    Case("literals need 4 KiB", ["-A", "a.lzma"], files={"a.lzma": alone(LITERALS)},
         check=converted("a.qv", LITERALS, dict_size=4096)),
    Case("stated 1 KiB decodes with 4 KiB", ["-A", "a.lzma"],
         files={"a.lzma": with_dict_field(alone(DATA, dict_size=4096), 1024)},
         check=converted("a.qv", DATA, dict_size=4096)),
    Case("stated 1 GiB decodes with 512 MiB", ["-A", "a.lzma"],
         files={"a.lzma": with_dict_field(alone(REPEATED), 1 << 30)},
         check=converted("a.qv", REPEATED, dict_size=5120)),
    Case("empty stream", ["-A", "a.lzma"], files={"a.lzma": alone(b"")},
         after={"a.qv": make_member(b"", 4096)}),
    # Output names.
    Case("name.tqv", ["-A", "data.tqv"], files={"data.tqv": ALONE},
         after={"data.tqv": None}, compressed={"data.tar.qv": DATA}),
    Case("no known ending", ["-A", "data"], files={"data": ALONE},
         after={"data": None}, compressed={"data.qv": DATA}),
    Case("only the ending", ["-A", ".lzma"], files={".lzma": ALONE},
         after={".lzma": None}, compressed={".lzma.qv": DATA}),
    Case("name.qv is its own output name", ["-A", "data.qv"], files={"data.qv": ALONE}, status=1,
         stderr="qorvfix: Output file 'data.qv' already exists, skipping.\n",
         after={"data.qv": ALONE}),
    # Forced, that output would be the input itself.
    Case("name.qv forced is the input", ["-Af", "data.qv", "b.lzma"],
         files={"data.qv": ALONE, "b.lzma": ALONE_OTHER}, status=1,
         stderr="qorvfix: Output file 'data.qv' is the input file, skipping.\n",
         after={"data.qv": ALONE, "b.lzma": None}, compressed={"b.qv": OTHER}),
    Case("existing output forced", ["-Af", "a.lzma"],
         files={"a.lzma": ALONE, "a.qv": b"old"}, after={"a.lzma": None},
         compressed={"a.qv": DATA}),
    # Standard input and output; what is kept.
    Case("stdin to stdout", ["-A"], stdin=ALONE, stdout=None, compressed={STDOUT: DATA}),
    Case("stdin to a named output", ["-A", "-o", "out"], stdin=ALONE,
         compressed={"out.qv": DATA}),
    Case("named output with an ending", ["-A", "-o", "out.tqv", "-"], stdin=ALONE,
         after={"out.tqv.qv": None}, compressed={"out.tqv": DATA}),
    Case("keep", ["-Ak", "a.lzma"], files={"a.lzma": ALONE},
         after={"a.lzma": ALONE}, compressed={"a.qv": DATA}),
    Case("several to stdout, none removed", ["-Ac", "a.lzma", "b.lzma"],
         files={"a.lzma": ALONE, "b.lzma": ALONE_OTHER}, stdout=None,
         after={"a.lzma": ALONE, "b.lzma": ALONE_OTHER, "a.qv": None, "b.qv": None},
         compressed={STDOUT: DATA + OTHER}),
    Case("verbose", ["-Av", "a.lzma", "bb.lzma"], files={"a.lzma": ALONE, "bb.lzma": ALONE_OTHER},
         stderr="  a.lzma:  done\n  bb.lzma: done\n", compressed={"a.qv": DATA, "bb.qv": OTHER}),
    # An unopenable file is skipped; a failed one ends the run.
    Case("missing input skipped", ["-A", "nothere.lzma", "a.lzma"], files={"a.lzma": ALONE},
         status=1, stderr=f"qorvfix: nothere.lzma: Can't open input file: {NO_ENTRY}\n",
         compressed={"a.qv": DATA}),
    Case("failed file ends the run", ["-A", "a.lzma", "bad.lzma", "c.lzma"],
         files={"a.lzma": ALONE, "bad.lzma": ALONE[:-3], "c.lzma": ALONE_OTHER}, status=2,
         stderr="  bad.lzma: file is corrupt\n" + deleting("bad.qv"),
         after={"bad.lzma": ALONE[:-3], "bad.qv": None, "c.lzma": ALONE_OTHER, "c.qv": None},
         compressed={"a.qv": DATA}),
]

# What cannot be converted: the message, and no output left.
REFUSED = [
    ("too short", ALONE[:12], "qorvfix: x.lzma: file is too short\n"),
    ("already qorv", make_member(DATA), "qorvfix: x.lzma: file is already in qorv format\n"),
    ("other properties", alone(DATA, lc=0), "qorvfix: x.lzma: file has non-default LZMA properties\n"),
    ("known size", ALONE[:5] + struct.pack("<Q", len(DATA)) + ALONE[13:],
     "qorvfix: x.lzma: file is non-streamed\n"),
    ("stream cut short", ALONE[:-1], "  x.lzma: file is corrupt\n"),
    ("damaged stream", ALONE[:200] + bytes([ALONE[200] ^ 0x55]) + ALONE[201:],
     "  x.lzma: file is corrupt\n"),
    ("bytes after the end marker", ALONE + b"\0", "  x.lzma: file is corrupt\n"),
]
CASES += [
    Case(f"refused: {name}", ["-A", "x.lzma"], files={"x.lzma": file}, status=2,
         stderr=message + deleting("x.qv"), after={"x.lzma": file, "x.qv": None})
    for name, file, message in REFUSED
] + [
    Case("refused from stdin", ["-A"], stdin=ALONE[:12], status=2, stdout=b"",
         stderr="qorvfix: (stdin): file is too short\n"),
    Case("quiet refusal", ["-Aq", "x.lzma"], files={"x.lzma": ALONE[:12]}, status=2,
         after={"x.qv": None}),
    Case("terminal output", ["-A"], stdin=ALONE, terminal_stdout=True, status=1,
         stderr="qorvfix: I won't write compressed data to a terminal.\n"
                "Try 'qorvfix --help' for more information.\n"),
    Case("terminal input", ["-A", "-o", "out"], terminal_stdin=True, status=1,
         stderr="qorvfix: (stdin): I won't read compressed data from a terminal.\n"
                + deleting("out.qv"),
         after={"out.qv": None}),
]
