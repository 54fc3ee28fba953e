"""Compression: round trips at every setting, output names, what happens to
the input, the summary line, the progress line and the terminal refusal."""
import os
import pty
import re
import subprocess
from pathlib import Path

from harness import (STDOUT, Case, give_input_attributes, has_default_mode, has_input_attributes,
                     random_data, text_data, tmp_directory)

# Text, an incompressible stretch and a run of one byte value.
DATA = text_data(100_000) + random_data(30_000) + bytes(5_000) + text_data(20_000, seed=2)
OLD = b"an older file\n"
OTHER = text_data(3_000, seed=5)

SETTINGS = [[f"-{level}"] for level in range(10)] + [
    ["-0", "-m", "20"],
    ["-s", "4096"],
    ["-s", "20"],
]


def round_trips(args):
    label = " ".join(args)
    return [
        Case(f"{label}: file", args + ["a"], files={"a": DATA}, after={"a": None},
             compressed={"a.qv": DATA}),
        Case(f"{label}: stdin to stdout", args, stdin=DATA, stdout=None,
             compressed={STDOUT: DATA}),
        Case(f"{label}: file to stdout", args + ["-c", "a"], files={"a": DATA}, stdout=None,
             after={"a": DATA, "a.qv": None}, compressed={STDOUT: DATA}),
    ]


CASES = [case for args in SETTINGS for case in round_trips(args)]


def is_empty_member(directory):
    """36 bytes: a header with the smallest dictionary, a trailer of zero data."""
    member = (directory / "e.qv").read_bytes()
    if len(member) != 36:
        return [f"{len(member)} bytes, expected 36"]
    failures = []
    if member[:6] != b"QORV\x01\x0c":
        failures.append(f"header {member[:6]!r}")
    if member[-20:] != bytes(12) + (36).to_bytes(8, "little"):
        failures.append(f"trailer {member[-20:].hex()}")
    return failures


def suffix_refusal(name, suffix):
    return f"qorv: Input file '{name}' already has '{suffix}' suffix.\n"


CASES += [
    # Output names.
    Case("known ending kept in front", ["b.tar"], files={"b.tar": DATA},
         after={"b.tar": None}, compressed={"b.tar.qv": DATA}),
    Case("already compressed, run goes on", ["a.qv", "c.tqv", "b"],
         files={"a.qv": OLD, "c.tqv": OLD, "b": DATA}, status=1,
         stderr=suffix_refusal("a.qv", ".qv") + suffix_refusal("c.tqv", ".tqv"),
         after={"a.qv": OLD, "a.qv.qv": None, "c.tqv": OLD, "c.tqv.qv": None, "b": None},
         compressed={"b.qv": DATA}),
    Case("already compressed, quiet", ["-q", "a.qv"], files={"a.qv": OLD}, status=1,
         after={"a.qv": OLD, "a.qv.qv": None}),
    Case("--recompress", ["-F", "a.qv", "c.tqv"], files={"a.qv": DATA, "c.tqv": OTHER},
         after={"a.qv": None, "c.tqv": None}, compressed={"a.qv.qv": DATA, "c.tqv.qv": OTHER}),
    Case("--output for stdin", ["-o", "out"], stdin=DATA, compressed={"out.qv": DATA},
         check=has_default_mode("out.qv")),
    Case("--output with the ending", ["-o", "out.qv"], stdin=DATA, after={"out.qv.qv": None},
         compressed={"out.qv": DATA}),
    Case("--output with the tar ending", ["-o", "out.tqv"], stdin=DATA,
         compressed={"out.tqv": DATA}),
    Case("--output that is only the ending", ["-o", ".qv"], stdin=DATA,
         compressed={".qv.qv": DATA}),
    Case("--output ignored for a named input", ["-o", "out", "a"], files={"a": DATA},
         after={"out.qv": None, "out": None}, compressed={"a.qv": DATA}),
    Case("stdin once", ["-", "", "-"], stdin=DATA, stdout=None, compressed={STDOUT: DATA}),
    Case("several files to stdout", ["-c", "a", "b"], files={"a": DATA, "b": OTHER},
         stdout=None, compressed={STDOUT: DATA + OTHER}),
    # Existing outputs, --force, and what happens to the input.
    Case("existing output skipped, run goes on", ["a", "b"],
         files={"a": DATA, "a.qv": OLD, "b": OTHER}, status=1,
         stderr="qorv: Output file 'a.qv' already exists, skipping.\n",
         after={"a": DATA, "a.qv": OLD, "b": None}, compressed={"b.qv": OTHER}),
    Case("existing --output skipped", ["-o", "out"], stdin=DATA, files={"out.qv": OLD},
         status=1, stderr="qorv: Output file 'out.qv' already exists, skipping.\n",
         after={"out.qv": OLD}),
    Case("--force replaces", ["-f", "a"], files={"a": DATA, "a.qv": OLD}, after={"a": None},
         compressed={"a.qv": DATA}),
    # An output name may lead to the input itself, which --force never empties.
    *[Case(f"--force on a {kind} to the input", ["-f", "a", "b"], files={"a": DATA, "b": OTHER},
           setup=link, status=1, stderr="qorv: Output file 'a.qv' is the input file, skipping.\n",
           after={"a": DATA, "a.qv": DATA, "b": None}, compressed={"b.qv": OTHER})
      for kind, link in [("hard link", lambda d: os.link(d / "a", d / "a.qv")),
                         ("symbolic link", lambda d: os.symlink("a", d / "a.qv"))]],
    Case("--keep", ["-k", "a"], files={"a": DATA}, after={"a": DATA},
         compressed={"a.qv": DATA}),
    Case("input attributes", ["a"], files={"a": DATA}, setup=give_input_attributes("a"),
         check=has_input_attributes("a.qv"), after={"a": None}, compressed={"a.qv": DATA}),
    Case("missing input, run goes on", ["nothere", "a"], files={"a": DATA}, status=1,
         stderr=f"qorv: nothere: Can't open input file: {os.strerror(2)}\n",
         after={"nothere.qv": None}, compressed={"a.qv": DATA}),
    # An empty input is one empty member.
    Case("empty input", ["-v", "e"], files={"e": b""}, stderr="  e:  no data compressed.\n",
         check=is_empty_member, compressed={"e.qv": b""}),
]

# Compressed data is never written to a terminal; the refusal ends the run.
TERMINAL_REFUSAL = ("qorv: I won't write compressed data to a terminal.\n"
                    "Try 'qorv --help' for more information.\n")
CASES += [
    Case("terminals only", [], terminal_stdin=True, terminal_stdout=True, status=1,
         stderr=TERMINAL_REFUSAL),
    Case("stdin to a terminal", [], stdin=DATA, terminal_stdout=True, status=1,
         stderr=TERMINAL_REFUSAL),
    Case("files to a terminal, run ends", ["-c", "a", "b"], files={"a": DATA, "b": OTHER},
         terminal_stdout=True, status=1, stderr=TERMINAL_REFUSAL,
         after={"a": DATA, "b": OTHER, "a.qv": None, "b.qv": None}),
]


def summary(name, width, in_size, out_size):
    return "  %s: %s%6.3f:1, %5.2f%% ratio, %5.2f%% saved, %d in, %d out.\n" % (
        name, " " * (width - len(name)), in_size / out_size, 100 * out_size / in_size,
        100 - 100 * out_size / in_size, in_size, out_size)


def summary_lines(binary):
    """At -v one line per file, its figures from the sizes of input and output."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "a").write_bytes(DATA)
        (directory / "other").write_bytes(OTHER)
        status, _, err = run_program_in(binary, ["-v", "a", "other"], directory)
        sizes = [(directory / name).stat().st_size for name in ("a.qv", "other.qv")]
        expected = summary("a", 5, len(DATA), sizes[0]) + summary("other", 5, len(OTHER), sizes[1])
        return [] if status == 0 and err == expected else [f"status {status}, stderr {err!r}, "
                                                           f"expected {expected!r}"]


def run_program_in(binary, args, directory, stderr=subprocess.PIPE):
    proc = subprocess.run(["qorv"] + args, executable=binary, cwd=directory,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)
    return proc.returncode, proc.stdout, (proc.stderr or b"").decode("latin-1")


def read_terminal(master):
    text = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side has closed
            return text.decode("latin-1")
        if not chunk:
            return text.decode("latin-1")
        text += chunk


PROGRESS_INPUT = random_data(260_000, seed=4)
FIGURE = re.compile(r"( *\d+)%  (\d+\.\d) MB\r  a: ")


def progress_line(binary):
    """At -vv on a terminal the figures are redrawn behind the name and rise
    across the members up to the whole input; the summary ends the line."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "a").write_bytes(PROGRESS_INPUT)
        master, slave = pty.openpty()
        try:
            status, _, _ = run_program_in(binary, ["-vv", "-b", "100000", "a"], directory, slave)
            os.close(slave)
            slave = None
            text = read_terminal(master).replace("\r\n", "\n")
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        size = (directory / "a.qv").stat().st_size
        expected_end = summary("a", 1, len(PROGRESS_INPUT), size)[len("  a: "):]
        if status != 0 or not text.startswith("  a: ") or not text.endswith(expected_end):
            return [f"status {status}, terminal {text!r}"]
        figures = FIGURE.findall(text[len("  a: "):-len(expected_end)])
        percents = [int(p) for p, _ in figures]
        failures = []
        if len(figures) < 3 or percents != sorted(percents):
            failures.append(f"figures {figures}")
        if percents[:1] != [0] or figures[-1:] != [(" 100", "0.3")]:
            failures.append(f"first and last figures {figures[:1]} {figures[-1:]}")
        return failures


CHECKS = [summary_lines, progress_line]
