"""Dump, strip, split and remove that fail or are interrupted part-way: a
full device, a file size limit, a signal, an input that shrinks while it is
read. Each ends with status 1 and its message, leaves no partial output
under a final name, and keeps its input (remove: the file as it was).

The signals and the shrinking input wait for the output to appear with
content, for the program to have read a few members' worth while it
selects damaged members, or for its first write to a file rewritten in
place. A run that finished before that moment, or whose
output was complete before the signal landed (a loaded machine may let it),
says nothing about the failure, so it is repeated on a larger input; a note
is printed when every size finished first.
"""
import os
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

from cases_fix_surgery import INTACT, A, B, C, Kept
from harness import (INPUT_TIMES, Case, file_size_limit, make_member, random_data, tmp_directory,
                     wait_until)

BIG_MEMBERS = [make_member(random_data(150_000, seed)) for seed in (31, 32, 33)]
BIG = b"".join(BIG_MEMBERS)
OVER_LIMIT = make_member(random_data(250_000, 34))
LIMIT = 200_000
NO_SPACE = os.strerror(28)
TOO_LARGE = os.strerror(27)
QUITTING = "qorvfix: Control-C or similar caught, quitting.\n"
ENDS = "qorvfix: Input file ends unexpectedly.\n"
BIG_ENDS = "qorvfix: big.qv: Input file ends unexpectedly.\n"


def deleting(name):
    return f"qorvfix: Deleting output file '{name}', if it exists.\n"


FILE_SIZE_LIMIT = file_size_limit(LIMIT)


def only_files(*names):
    def check(directory):
        held = sorted(p.name for p in directory.iterdir())
        return [] if held == sorted(names) else [f"the directory holds {held}"]
    return check


FAILED = Kept("big.qv")
WITHOUT_SECOND = len(BIG) - len(BIG_MEMBERS[1])
CASES = [
    Case("dump to a full standard output", ["--dump=1", "f"], files={"f": INTACT},
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"qorvfix: Error writing output file: {NO_SPACE}\n", after={"f": INTACT}),
    Case("strip to a full standard output", ["--strip=1", "f"], files={"f": INTACT},
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"qorvfix: Error writing output file: {NO_SPACE}\n", after={"f": INTACT}),
    Case("dump into a file size limit", ["--dump=^1", "-o", "out", "big.qv"],
         files={"big.qv": BIG}, preexec=FILE_SIZE_LIMIT, status=1,
         stderr=f"qorvfix: Error writing output file: {TOO_LARGE}\n" + deleting("out"),
         after={"big.qv": BIG, "out": None}),
    # The block that does not fit goes; the one before it stays.
    Case("split into a file size limit", ["-s", "big.qv"],
         files={"big.qv": A + OVER_LIMIT + A}, preexec=FILE_SIZE_LIMIT,
         status=1, stderr=f"qorvfix: Error writing output file: {TOO_LARGE}\n"
                          + deleting("rec2big.qv"),
         after={"rec1big.qv": A, "rec2big.qv": None, "rec3big.qv": None}),
    # Writing the kept blocks fails in the middle: the file stays as it was,
    # the message says why and what to do, and the next name follows.
    Case("remove with a write failure part-way", ["-v", "--remove=2", "big.qv", "small.qv"],
         files={"big.qv": BIG, "small.qv": INTACT}, setup=FAILED.setup, preexec=FILE_SIZE_LIMIT,
         status=1, stderr=f"qorvfix: big.qv: Can't write a copy of the file: {TOO_LARGE}\n"
                          f"qorvfix: big.qv: File left as it was. Make room for a copy of "
                          f"{WITHOUT_SECOND} bytes beside it, then try again.\n"
                          f"{len(B)} bytes removed from 1 member from 1 file.\n",
         after={"big.qv": BIG, "small.qv": A + C},
         check=lambda d: FAILED.check(d) + only_files("big.qv", "small.qv")(d)),
]


@dataclass
class Outcome:
    status: int
    stderr: str
    files: dict  # name -> contents, of the directory afterwards
    modified: float  # big.qv's modification time


def part_way(binary, args, content, ready, act, linked=False):
    """Runs qorvfix on big.qv holding `content` (with INPUT_TIMES, and a
    second name h when `linked`) and calls act(path of big.qv, proc) once
    ready(directory, proc). Returns an Outcome, or None when the run ended
    before that."""
    with tmp_directory() as tmp:
        directory = Path(tmp).resolve()
        path = directory / "big.qv"
        path.write_bytes(content)
        os.utime(path, INPUT_TIMES)
        if linked:
            os.link(path, directory / "h")
        proc = subprocess.Popen(["qorvfix"] + args, executable=binary, cwd=directory,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        caught = wait_until(lambda: ready(directory, proc), proc)
        if caught:
            act(path, proc)
        _, err = proc.communicate(timeout=60)
        if not caught:
            return None
        return Outcome(proc.returncode, err.decode(),
                       {p.name: p.read_bytes() for p in directory.iterdir()},
                       path.stat().st_mtime)


def on_growing_inputs(name, run):
    """run(content) on larger and larger inputs until one is caught part-way;
    returns its failures."""
    for copies in (40, 160, 640):
        failures = run(BIG * copies)
        if failures is not None:
            return [f"{name}: {failure}" for failure in failures]
    print(f"note: {name}: every run ended before it could be caught part-way")
    return []


def has_content(path):
    try:
        return path is not None and path.stat().st_size > 0
    except FileNotFoundError:
        return False


def new_file_written(directory, proc):
    """remove's new file, under a hidden name beside the file, has content."""
    return has_content(next(directory.glob(".qorvfix-*"), None))


def named(name):
    return lambda directory, proc: has_content(directory / name)


def moved_past(line, count):
    """The program has read (line 0 of its I/O figures) or written (line 1)
    more than `count` bytes."""
    def ready(directory, proc):
        try:
            with open(f"/proc/{proc.pid}/io") as io:
                return int(io.readlines()[line].split()[1]) > count
        except (OSError, IndexError, ValueError):
            return False
    return ready


def read_past(count):
    """More than indexing reads: the program is testing members."""
    return moved_past(0, count)


def signalled(sig):
    return lambda path, proc: proc.send_signal(sig)


def halved(path, proc):
    os.truncate(path, path.stat().st_size // 2)


def cut_inside_a_member(path, proc):
    os.truncate(path, path.stat().st_size // 2 + 1000)


def finished_first(outcome, name, content):
    """Whether the signal landed only after `name` held the whole result of
    removing, dumping all but or stripping the first member."""
    return outcome.stderr == QUITTING and outcome.files.get(name) == content[len(BIG_MEMBERS[0]):]


def outcome_failures(outcome, stderr, files):
    """The status is 1, the messages are `stderr`, the directory holds
    exactly `files` (name -> contents)."""
    failures = []
    if (outcome.status, outcome.stderr) != (1, stderr):
        failures.append(f"status {outcome.status}, {outcome.stderr!r}, expected {stderr!r}")
    if sorted(outcome.files) != sorted(files):
        failures.append(f"the directory holds {sorted(outcome.files)}, expected {sorted(files)}")
    else:
        failures += [f"{name} holds {len(outcome.files[name])} other bytes"
                     for name in files if outcome.files[name] != files[name]]
    return failures


def remove_failures(binary, act, stderr, shrinks=False):
    """remove=1 caught part-way: the new file is gone without a word about
    it, and the file is as it was (or as the test cut it)."""
    def run(content):
        outcome = part_way(binary, ["--remove=1", "big.qv"], content, new_file_written, act)
        if outcome is None or outcome.status == 0 or \
                (not shrinks and finished_first(outcome, "big.qv", content)):
            return None
        kept = content[:len(content) // 2] if shrinks else content
        failures = outcome_failures(outcome, stderr, {"big.qv": kept})
        if outcome.modified != INPUT_TIMES[1] and not shrinks:
            failures.append("the file's modification time changed")
        return failures
    return run


def output_failures(binary, operation, act, stderr, shrinks=False):
    """dump or strip to out caught part-way: out is gone, the input stays."""
    def run(content):
        outcome = part_way(binary, [operation, "-o", "out", "big.qv"], content, named("out"), act)
        if outcome is None or outcome.status == 0 or \
                (not shrinks and finished_first(outcome, "out", content)):
            return None
        kept = content[:len(content) // 2] if shrinks else content
        return outcome_failures(outcome, stderr, {"big.qv": kept})
    return run


def split_failures(binary, act, first_message, shrinks=False):
    """split caught part-way: the block being written is gone, the blocks
    before it stay whole. A signal between two blocks finds no block being
    written."""
    def run(content):
        blocks = len(content) // len(BIG_MEMBERS[0])
        digits = len(str(blocks))
        second = f"rec{2:0{digits}d}big.qv"
        outcome = part_way(binary, ["-s", "big.qv"], content, named(second), act)
        if outcome is None or outcome.status == 0:
            return None
        written = sorted(name for name in outcome.files if name.startswith("rec"))
        current = f"rec{len(written) + 1:0{digits}d}big.qv"
        kept = content[:len(content) // 2] if shrinks else content
        expected = {"big.qv": kept}
        expected.update({f"rec{i + 1:0{digits}d}big.qv": BIG_MEMBERS[i % 3]
                         for i in range(len(written))})
        between_blocks = not shrinks and outcome.stderr == first_message
        return outcome_failures(outcome, first_message + ("" if between_blocks else
                                                          deleting(current)), expected)
    return run


def signal_failures(binary):
    failures = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        name, act = sig.name, signalled(sig)
        failures += on_growing_inputs(f"remove, {name}", remove_failures(
            binary, act, QUITTING))
        for operation in ("--dump=^1", "--strip=1"):
            failures += on_growing_inputs(f"{operation}, {name}", output_failures(
                binary, operation, act, QUITTING + deleting("out")))
        failures += on_growing_inputs(f"split, {name}", split_failures(binary, act, QUITTING))
    return failures


def in_place_signal_failures(binary):
    """A file with another name is rewritten in place, with the signals held
    from before its first write: a signal that comes once the program has
    written ends the run only when the file is whole, its times set back."""
    failures = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        def run(content):
            outcome = part_way(binary, ["--remove=1", "big.qv"], content, moved_past(1, 0),
                               signalled(sig), linked=True)
            if outcome is None or outcome.status == 0:
                return None
            rest = content[len(BIG_MEMBERS[0]):]
            failures = outcome_failures(outcome, QUITTING, {"big.qv": rest, "h": rest})
            if outcome.modified != INPUT_TIMES[1]:
                failures.append("the file's modification time changed")
            return failures
        failures += on_growing_inputs(f"in place, {sig.name}", run)
    return failures


def shrinking_input_failures(binary):
    return (on_growing_inputs("remove", remove_failures(binary, halved, BIG_ENDS, True)) +
            on_growing_inputs("dump", output_failures(binary, "--dump=^1", halved,
                                                      ENDS + deleting("out"), True)) +
            on_growing_inputs("split", split_failures(binary, halved, ENDS, True)))


def cut_while_selecting(binary):
    """The file is cut while its members are tested for damage: the members
    the index gave that are gone are not damaged, and the run fails. A run
    that ended first found nothing damaged (status 0, nothing written)."""
    failures = []
    for args, stderr in [(["--remove=d", "big.qv"], BIG_ENDS),
                         (["--strip=d", "-o", "out", "big.qv"], ENDS + deleting("out"))]:
        def run(content):
            outcome = part_way(binary, args, content, read_past(3 * len(BIG_MEMBERS[0])),
                               cut_inside_a_member)
            cut = content[:len(content) // 2 + 1000]
            if outcome is None or (outcome.status == 0 and outcome.files.get("big.qv") == cut
                                   and outcome.files.get("out", content) == content):
                return None
            return outcome_failures(outcome, stderr, {"big.qv": cut})
        failures += on_growing_inputs(" ".join(args[:1]), run)
    return failures


CHECKS = [signal_failures, in_place_signal_failures, shrinking_input_failures,
          cut_while_selecting]
