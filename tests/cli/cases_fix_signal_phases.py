"""A signal in a phase of a qorvfix run that has no output file to delete
(testing, decompressing to standard output, opening an input, repair's
search, dump, strip and range decompression to standard output) ends the
run with status 1 and the message, and leaves the directory as it was.

Each run is held where it cannot go on until the test lets it, so none
depends on timing:
- reading a FIFO the test keeps open and stops writing (the run has said
  the FIFO's name at -v);
- writing a standard output the test stops reading after the first bytes,
  with far more than a pipe holds still to come;
- opening a FIFO that nothing opens from the other side.
"""
import os
import signal
import subprocess
from pathlib import Path

from harness import (QUITTING, fifo_open_visible, make_member, random_data, tmp_directory,
                     wait_until, waiting_in_fifo_open)

LARGE = make_member(random_data(1 << 20, seed=41))
# Two wrong bytes: the search runs through many positions, printing a trial
# line for each at -vv.
UNREPAIRABLE = bytearray(make_member(random_data(300_000, seed=42)))
UNREPAIRABLE[1000] ^= 0x55
UNREPAIRABLE[200_000] ^= 0x55
UNREPAIRABLE = bytes(UNREPAIRABLE)
FIFO_LABEL = "  fifo: "


def reading_fifo(directory, binary, args):
    """Holds the run reading fifo, after it has announced the file."""
    feeder = os.open(directory / "fifo", os.O_RDWR)  # opening never waits; no end
    os.write(feeder, LARGE[:32768])  # more than a first read takes
    proc = start(binary, args, directory)
    announced = proc.stderr.read(len(FIFO_LABEL)).decode()
    return proc, announced, feeder


def writing_stdout(directory, binary, args):
    """Holds the run writing a standard output read no further than its
    first bytes."""
    proc = start(binary, args, directory)
    proc.stdout.read(4096)
    return proc, "", None


def opening_fifo(directory, binary, args):
    proc = start(binary, args, directory)
    wait_until(lambda: waiting_in_fifo_open(proc), proc)
    return proc, "", None


def start(binary, args, directory):
    return subprocess.Popen(["qorvfix"] + args, executable=binary, cwd=directory,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


# (label, arguments, regular files, hold); every run has a FIFO named fifo
# beside its files.
RUNS = [
    ("-t", ["-v", "-t", "fifo"], {}, reading_fifo),
    ("-dc", ["-v", "-dc", "fifo"], {}, reading_fifo),
    ("-R searching", ["-vv", "-R", "r.qv"], {"r.qv": UNREPAIRABLE}, writing_stdout),
    ("--dump to stdout", ["--dump=1", "f.qv"], {"f.qv": LARGE}, writing_stdout),
    ("--strip to stdout", ["--strip=tdata", "f.qv"], {"f.qv": LARGE}, writing_stdout),
    ("-D to stdout", ["-D", "0", "f.qv"], {"f.qv": LARGE}, writing_stdout),
    ("--remove opening", ["--remove=1", "fifo"], {}, opening_fifo),
    ("-s opening", ["-s", "fifo"], {}, opening_fifo),
    ("-m opening", ["-m", "f.qv", "fifo"], {"f.qv": LARGE}, opening_fifo),
    ("-l opening", ["-l", "fifo"], {}, opening_fifo),
]


def held_signal(binary, args, files, hold, sig):
    with tmp_directory() as tmp:
        directory = Path(tmp)
        for name, content in files.items():
            (directory / name).write_bytes(content)
        os.mkfifo(directory / "fifo")
        before = sorted(path.name for path in directory.iterdir())
        proc, already, feeder = hold(directory, binary, args)
        if proc.poll() is None:
            proc.send_signal(sig)
        _, err = proc.communicate(timeout=60)
        if feeder is not None:
            os.close(feeder)
        failures = []
        expected = (FIFO_LABEL if hold is reading_fifo else "") + QUITTING
        if (proc.returncode, already + err.decode()) != (1, expected):
            failures.append(f"status {proc.returncode}, stderr {already + err.decode()!r}, "
                            f"expected 1, {expected!r}")
        after = sorted(path.name for path in directory.iterdir())
        if after != before:
            failures.append(f"the directory holds {after}, expected {before}")
        failures += [f"{name} was changed" for name, content in files.items()
                     if (directory / name).read_bytes() != content]
        return failures


def signals_in_every_phase(binary):
    failures = []
    for label, args, files, hold in RUNS:
        if hold is opening_fifo and not fifo_open_visible():
            continue
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            failures += [f"{label} {sig.name}: {failure}"
                         for failure in held_signal(binary, args, files, hold, sig)]
    return failures


CHECKS = [signals_in_every_phase]
