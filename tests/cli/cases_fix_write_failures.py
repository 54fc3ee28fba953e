"""lzma-alone conversion (-A), merge (-m) and repair (-R) when writing their
output fails or is cut short: a file size limit, a full device, a signal
part-way, an input that ends while it is read. No partial output is left
under its final name, the inputs are unchanged, and the run ends with one
clear message.

The signals wait for the output to exist with the program held where it
cannot finish: at a message into a full pipe (-A -v at the file's name, -m
-vv at "Merging member"), reading a standard input the test has not
written, or repair searching a second member that cannot be repaired,
whose trial lines fill a standard output the test does not read.
"""
import lzma
import os
import signal
import subprocess
from pathlib import Path
from typing import Callable, NamedTuple

from harness import (NO_SPACE, QUITTING, TOO_LARGE, Case, deleting, drain, file_size_limit,
                     full_pipe, make_member, random_data, text_data, tmp_directory, wait_until)


def flipped(file, *positions):
    out = bytearray(file)
    for pos in positions:
        out[pos] ^= 0x55
    return bytes(out)


ALONE = lzma.compress(random_data(1 << 20), format=lzma.FORMAT_ALONE)
LARGE = make_member(random_data(1 << 20) + text_data(1 << 20))
COPIES = {"a.qv": flipped(LARGE, len(LARGE) // 3), "b.qv": flipped(LARGE, 2 * len(LARGE) // 3)}
SMALL = make_member(random_data(300_000, 11))
DAMAGED = {"r.qv": flipped(SMALL, len(SMALL) // 2)}
# The second member has two wrong bytes: its search runs through 50000
# positions, printing a trial line for each.
UNREPAIRABLE = flipped(make_member(random_data(300_000, 12)), 1000, 200_000)
TWO_DAMAGED = {"r.qv": DAMAGED["r.qv"] + UNREPAIRABLE}
LIMIT = file_size_limit(100_000)
WRITE_ERROR = "qorvfix: Error writing output file: "


def over_limit(name, args, files, output, stdin=b""):
    return Case(name, args, files=files, stdin=stdin, preexec=LIMIT, status=1,
                stderr=WRITE_ERROR + TOO_LARGE + "\n" + deleting(output),
                after={**files, output: None})


def to_full_device(name, args, files, stdin=b""):
    """A device is written as it is, so nothing is deleted."""
    return Case(name, args, files=files, stdin=stdin, stdout_path="/dev/full", stdout=None,
                status=1, stderr=WRITE_ERROR + NO_SPACE + "\n", after=files)


ALONE_FILES = {"x.lzma": ALONE}
CASES = [
    over_limit("-A into its derived name", ["-A", "x.lzma"], ALONE_FILES, "x.qv"),
    over_limit("-A from standard input into -o", ["-A", "-o", "out"], {}, "out.qv", stdin=ALONE),
    over_limit("-m into a_fixed.qv", ["-m", "a.qv", "b.qv"], COPIES, "a_fixed.qv"),
    over_limit("-m into -o", ["-m", "-o", "out.qv", "a.qv", "b.qv"], COPIES, "out.qv"),
    over_limit("-R into r_fixed.qv", ["-R", "r.qv"], DAMAGED, "r_fixed.qv"),
    over_limit("-R into -o", ["-R", "-o", "out.qv", "r.qv"], DAMAGED, "out.qv"),
    to_full_device("-A from standard input", ["-A"], {}, stdin=ALONE),
    to_full_device("-A -c", ["-A", "-c", "x.lzma"], ALONE_FILES),
    to_full_device("-m --force -o /dev/full", ["-m", "--force", "-o", "/dev/full", "a.qv", "b.qv"],
                   COPIES),
    to_full_device("-R --force -o /dev/full", ["-R", "--force", "-o", "/dev/full", "r.qv"],
                   DAMAGED),
]


def empty_pipe():
    return (*os.pipe(), 0)


class Run(NamedTuple):
    args: list
    files: dict  # the inputs, name -> contents
    output: str
    held: str  # "stdout" or "stderr": the stream that holds the program
    pipe: Callable  # makes it: (read end, write end, bytes already in it)
    first: str = ""  # the held message, when it goes to standard error


def held_run(binary, run, act):
    """Starts `run`, calls act(proc, directory) once its output exists, and
    lets it go on. Returns (status, stderr, {name: contents}), or a failure text when
    the output never appeared."""
    args, files, output, held, pipe, _ = run
    with tmp_directory() as tmp:
        directory = Path(tmp)
        for name, content in files.items():
            (directory / name).write_bytes(content)
        read_end, write_end, skip = pipe()
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, held: write_end}
        # A run without input files reads its standard input from the test.
        proc = subprocess.Popen(["qorvfix"] + args, executable=binary, cwd=directory,
                                stdin=subprocess.PIPE if not files else subprocess.DEVNULL,
                                **streams)
        os.close(write_end)
        appeared = wait_until((directory / output).exists, proc)
        if appeared:
            act(proc, directory)
        else:
            proc.kill()
        held_text = drain(read_end, skip)
        other = proc.stderr if held == "stdout" else proc.stdout
        other_text = other.read().decode()
        if proc.stdin:
            proc.stdin.close()
        proc.wait()
        other.close()
        if not appeared:
            return f"{output} never appeared while the program ran (status {proc.returncode})"
        err = other_text if held == "stdout" else held_text
        return proc.returncode, err, {p.name: p.read_bytes() for p in directory.iterdir()}


RUNS = {
    "-A": Run(["-v", "-A", "x.lzma"], ALONE_FILES, "x.qv", "stderr", full_pipe, "  x.lzma: "),
    "-A from standard input": Run(["-A", "-o", "out"], {}, "out.qv", "stderr", empty_pipe),
    "-m": Run(["-vv", "-m", "a.qv", "b.qv"], COPIES, "a_fixed.qv", "stdout", full_pipe),
    "-m -o": Run(["-vv", "-m", "-o", "out.qv", "a.qv", "b.qv"], COPIES, "out.qv", "stdout",
                 full_pipe),
    "-R": Run(["-vv", "-R", "r.qv"], TWO_DAMAGED, "r_fixed.qv", "stdout", empty_pipe),
    "-R -o": Run(["-vv", "-R", "-o", "out.qv", "r.qv"], TWO_DAMAGED, "out.qv", "stdout",
                 empty_pipe),
}


def signal_part_way(binary):
    failures = []
    for name, run in RUNS.items():
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            result = held_run(binary, run, lambda proc, _: proc.send_signal(sig))
            if isinstance(result, str):
                failures.append(f"{name} {sig.name}: {result}")
                continue
            status, err, files = result
            # The held message goes out first when the pipe is drained
            # before the signal is taken.
            expected = QUITTING + deleting(run.output)
            if status != 1 or err not in (expected, run.first + expected):
                failures.append(f"{name} {sig.name}: status {status}, stderr {err!r}")
            if files != run.files:
                failures.append(f"{name} {sig.name}: files afterwards {sorted(files)}")
    return failures


def input_ends_part_way(binary):
    """Standard input that ends halfway through the stream: the stream is
    refused as corrupt and its output deleted."""
    def half_then_end(proc, _):
        proc.stdin.write(ALONE[:len(ALONE) // 2])
        proc.stdin.close()
    result = held_run(binary, RUNS["-A from standard input"], half_then_end)
    if isinstance(result, str):
        return [result]
    status, err, files = result
    expected = "  (stdin): file is corrupt\n" + deleting("out.qv")
    if (status, err, files) != (2, expected, {}):
        return [f"status {status}, stderr {err!r}, files afterwards {sorted(files)}"]
    return []


FIRST, SECOND = (make_member(random_data(300_000, seed)) for seed in (21, 22))
# Each copy has a wrong byte in each member, at different places.
TWO_MEMBERS = {"a.qv": flipped(FIRST + SECOND, len(FIRST) // 3, len(FIRST) + len(SECOND) // 3),
               "b.qv": flipped(FIRST + SECOND, 2 * len(FIRST) // 3,
                               len(FIRST) + 2 * len(SECOND) // 3)}
# Before the wrong bytes of the second member.
CUT = len(FIRST) + len(SECOND) // 4


def writer_state(proc):
    """What the kernel says the process waits in, or "" when it does not say."""
    try:
        with open(f"/proc/{proc.pid}/wchan") as wchan:
            state = wchan.read()
    except OSError:
        return ""
    return "" if state == "0" else state


def copies_cut_while_merging(binary):
    """Both copies are cut inside the second member once the first is being
    merged (the program waits at its "Merging member 1" line): the second
    member is not damaged alike in both, the input ends unexpectedly."""
    said = []

    def cut_when_held(proc, directory):
        if wait_until(lambda: "pipe_write" in writer_state(proc), proc):
            for name in TWO_MEMBERS:
                os.truncate(directory / name, CUT)
        else:
            said.append(writer_state(proc))
    run = Run(["-vv", "-m", "a.qv", "b.qv"], TWO_MEMBERS, "a_fixed.qv", "stdout", full_pipe)
    result = held_run(binary, run, cut_when_held)
    if said == [""]:
        print("note: the kernel does not say where a process waits; the cut merge is not run")
        return []
    if isinstance(result, str) or said:
        return [result if isinstance(result, str) else f"never held at its message: {said}"]
    status, err, files = result
    expected = ("qorvfix: a.qv: Input file ends unexpectedly.\n" + deleting("a_fixed.qv"),
                {name: content[:CUT] for name, content in TWO_MEMBERS.items()})
    if (status, err, files) != (1, *expected):
        return [f"status {status}, stderr {err!r}, files afterwards {sorted(files)}"]
    return []


def full_copy(path, size):
    try:
        return path.stat().st_size == size
    except FileNotFoundError:
        return False


def input_cut_while_repairing(binary):
    """The file is cut inside its intact second member while repair tests
    it, once the copy with the first member mended is written: what is
    missing is not damage, the input ends unexpectedly. A run whose test
    ended before the cut finds the member intact (status 0); it is repeated
    with a larger member."""
    for size in (1 << 20, 4 << 20, 16 << 20):
        content = DAMAGED["r.qv"] + make_member(random_data(size, 14))
        cut = (len(DAMAGED["r.qv"]) + len(content)) // 2
        with tmp_directory() as tmp:
            directory = Path(tmp)
            (directory / "r.qv").write_bytes(content)
            proc = subprocess.Popen(["qorvfix", "-R", "r.qv"], executable=binary, cwd=directory,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            copied = wait_until(lambda: full_copy(directory / "r_fixed.qv", len(content)), proc)
            if copied:
                os.truncate(directory / "r.qv", cut)
            err = proc.communicate(timeout=60)[1].decode()
            files = sorted(os.listdir(directory))
        if not copied or proc.returncode == 0:
            continue
        expected = (1, "qorvfix: Input file ends unexpectedly.\n" + deleting("r_fixed.qv"), ["r.qv"])
        if (proc.returncode, err, files) != expected:
            return [f"status {proc.returncode}, stderr {err!r}, files afterwards {files}"]
        return []
    print("note: every repair tested its second member before it could be cut")
    return []


CHECKS = [signal_part_way, input_ends_part_way, copies_cut_while_merging,
          input_cut_while_repairing]
