"""qorvfix's decompression, the run it shares with qorv, when the run cannot
finish: a file size limit, a full device, a signal part-way, an input that
shrinks while it is read. No partial output stays under its final name, the
input is left as it was, and one message says what happened.
"""
import os
import signal
import subprocess
from pathlib import Path

from harness import (Case, drain, file_size_limit, full_pipe, make_member, random_data,
                     tmp_directory, wait_until)

DATA = random_data(300_000)
MEMBER = make_member(DATA)
LARGE_DATA = random_data(2 << 20, seed=3)
LARGE = make_member(LARGE_DATA) * 4
TOO_LARGE = os.strerror(27)
NO_SPACE = os.strerror(28)


def deleting(name):
    return f"qorvfix: Deleting output file '{name}', if it exists.\n"


LIMIT = file_size_limit(100_000)


CASES = [
    Case("file size limit", ["-d", "a.qv"], files={"a.qv": MEMBER}, preexec=LIMIT,
         status=1, stderr=f"  a.qv: qorvfix: Write error: {TOO_LARGE}\n" + deleting("a"),
         after={"a.qv": MEMBER, "a": None}),
    Case("file size limit, standard input to --output", ["-d", "-o", "out"], stdin=MEMBER,
         preexec=LIMIT, status=1,
         stderr=f"  (stdin): qorvfix: Write error: {TOO_LARGE}\n" + deleting("out"),
         after={"out": None}),
    Case("full device as standard output", ["-dc", "a.qv"], files={"a.qv": MEMBER},
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"  a.qv: qorvfix: Write error: {NO_SPACE}\n", after={"a.qv": MEMBER}),
]


def held_run(binary, directory, args):
    """Starts qorvfix -v with a standard error that holds it at its first
    message about the file, after its output is created."""
    read_end, write_end, filled = full_pipe()
    proc = subprocess.Popen(["qorvfix", "-v"] + args, executable=binary, cwd=directory,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=write_end)
    os.close(write_end)
    return proc, read_end, filled


def interrupted(binary, sig=None, shrink=False):
    """Returns (status, stderr, whether the output is gone, whether the input
    is as it was before the run or the shrink)."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        source = directory / "large.qv"
        source.write_bytes(LARGE)
        proc, read_end, filled = held_run(binary, directory, ["-d", "large.qv"])
        appeared = wait_until((directory / "large").exists, proc)
        if not appeared:
            proc.kill()
        elif shrink:
            os.truncate(source, 1 << 20)
        else:
            proc.send_signal(sig)
        err = drain(read_end, filled)
        proc.wait()
        if not appeared:
            return None, "the output never appeared while the program ran", False, False
        expected_input = LARGE[:1 << 20] if shrink else LARGE
        return (proc.returncode, err, not (directory / "large").exists(),
                source.read_bytes() == expected_input)


def signals_part_way(binary):
    quitting = "qorvfix: Control-C or similar caught, quitting.\n" + deleting("large")
    failures = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        status, err, gone, intact = interrupted(binary, sig=sig)
        # The file's name goes out when the pipe is drained before the
        # signal is taken.
        if status != 1 or err not in (quitting, "  large.qv: " + quitting) or not gone or not intact:
            failures.append(f"{sig.name}: status {status}, stderr {err!r}, output gone {gone}, "
                            f"input intact {intact}")
    return failures


def input_shrinks(binary):
    status, err, gone, intact = interrupted(binary, shrink=True)
    expected = f"  large.qv: File ends unexpectedly at pos {1 << 20}\n" + deleting("large")
    if status != 2 or err != expected or not gone or not intact:
        return [f"status {status}, stderr {err!r}, output gone {gone}, input intact {intact}"]
    return []


CHECKS = [signals_part_way, input_shrinks]
