"""Runs that fail or are interrupted lose no data: a file size limit, a full
device, an output directory the program may not write to, signals at
several points, and an input that shrinks, disappears or is replaced while
it is read, when decompressing and when compressing. Each gives the right
message and status, leaves no partial output, and keeps the input unless
the run succeeded.
"""
import fcntl
import os
import re
import signal
import struct
import subprocess
import termios
from pathlib import Path

from harness import (Case, decompression_failures, drain, file_size_limit, full_pipe, make_member,
                     random_data, text_data, tmp_directory, wait_until)

SMALL_DATA = text_data(20_000)
SMALL = make_member(SMALL_DATA)
BIG_DATA = random_data(300_000)
BIG = make_member(BIG_DATA)
NO_SPACE = os.strerror(28)
TOO_LARGE = os.strerror(27)
NO_PERMISSION = os.strerror(13)


def deleting(name):
    return f"qorv: Deleting output file '{name}', if it exists.\n"


LIMIT = file_size_limit(100_000)

CASES = [
    # The run ends at the file that does not fit; the one before it is done.
    Case("file size limit while decompressing", ["-d", "small.qv", "big.qv", "other.qv"],
         files={"small.qv": SMALL, "big.qv": BIG, "other.qv": SMALL}, preexec=LIMIT, status=1,
         stderr=f"  big.qv: qorv: Write error: {TOO_LARGE}\n" + deleting("big"),
         after={"small": SMALL_DATA, "small.qv": None, "big": None, "big.qv": BIG,
                "other": None, "other.qv": SMALL}),
    # A forced output replaces the file it names, and goes in its turn.
    Case("file size limit, forced and keeping the input", ["-d", "-k", "-f", "big.qv"],
         files={"big.qv": BIG, "big": SMALL_DATA}, preexec=file_size_limit(61440), status=1,
         stderr=f"  big.qv: qorv: Write error: {TOO_LARGE}\n" + deleting("big"),
         after={"big.qv": BIG, "big": None}),
    Case("file size limit, standard input to --output", ["-d", "-o", "out"], stdin=BIG,
         preexec=LIMIT, status=1,
         stderr=f"  (stdin): qorv: Write error: {TOO_LARGE}\n" + deleting("out"),
         after={"out": None}),
    Case("file size limit while compressing", ["-0", "small", "big", "other"],
         files={"small": SMALL_DATA, "big": BIG_DATA, "other": SMALL_DATA}, preexec=LIMIT,
         status=1, stderr=f"  big: qorv: Write error: {TOO_LARGE}\n" + deleting("big.qv"),
         after={"small": None, "big": BIG_DATA, "big.qv": None, "other": SMALL_DATA,
                "other.qv": None},
         compressed={"small.qv": SMALL_DATA}),
    Case("file size limit, compressing standard input", ["-o", "out"], stdin=BIG_DATA,
         preexec=LIMIT, status=1,
         stderr=f"  (stdin): qorv: Write error: {TOO_LARGE}\n" + deleting("out.qv"),
         after={"out.qv": None}),
    # The volume that does not fit goes, and the input stays.
    Case("file size limit between volumes", ["-0", "-S", "150000", "big"],
         files={"big": BIG_DATA}, preexec=LIMIT, status=1,
         stderr=f"  big: qorv: Write error: {TOO_LARGE}\n" + deleting("big00001.qv"),
         after={"big": BIG_DATA, "big00001.qv": None, "big00002.qv": None}),
    Case("full device as standard output", ["-dc", "small.qv"], files={"small.qv": SMALL},
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"  small.qv: qorv: Write error: {NO_SPACE}\n", after={"small.qv": SMALL}),
]


# Root may write anywhere, so the runs into a read-only directory drop to an
# unprivileged user when there is one.
def unprivileged_ids():
    if os.geteuid() != 0:
        return None
    try:
        import pwd
        user = pwd.getpwnam("nobody")
    except (ImportError, KeyError):
        return False
    return user.pw_uid, user.pw_gid


IDS = unprivileged_ids()


def as_unprivileged():
    if IDS:
        os.setgroups([])
        os.setgid(IDS[1])
        os.setuid(IDS[0])


def read_only_directory(name, content):
    """A setup where ro/ may not be written and rw/ may, each holding the
    input file `name`, which may be read."""
    def setup(directory):
        os.chmod(directory, 0o755)
        for subdirectory in ("ro", "rw"):
            (directory / subdirectory).mkdir()
            (directory / subdirectory / name).write_bytes(content)
        os.chmod(directory / "ro", 0o555)
        os.chmod(directory / "rw", 0o777)
    return setup


def cannot_create(name):
    return f"qorv: Can't create output file '{name}': {NO_PERMISSION}\n"


if IDS is False:
    print("skipped: no unprivileged user to run the read-only directory cases as")
else:
    UNPRIVILEGED = {"preexec": as_unprivileged, "status": 1}
    CASES += [
        Case("decompressing into a directory not writable, run goes on",
             ["-d", "ro/a.qv", "rw/a.qv"], setup=read_only_directory("a.qv", SMALL),
             **UNPRIVILEGED, stderr=cannot_create("ro/a"),
             after={"ro/a.qv": SMALL, "ro/a": None, "rw/a": SMALL_DATA, "rw/a.qv": None}),
        Case("decompressing to --output in a directory not writable", ["-d", "-o", "ro/out"],
             stdin=SMALL, setup=read_only_directory("a.qv", SMALL), **UNPRIVILEGED,
             stderr=cannot_create("ro/out"), after={"ro/out": None}),
        Case("compressing into a directory not writable, run goes on", ["ro/a", "rw/a"],
             setup=read_only_directory("a", SMALL_DATA), **UNPRIVILEGED,
             stderr=cannot_create("ro/a.qv"),
             after={"ro/a": SMALL_DATA, "ro/a.qv": None, "rw/a": None},
             compressed={"rw/a.qv": SMALL_DATA}),
    ]


QUITTING = "qorv: Control-C or similar caught, quitting.\n"
# Members of ~60 kB each, so that the points below fall inside the first,
# inside the second, and after the last member.
MEMBERS = [make_member(random_data(60_000, seed)) for seed in (11, 12, 13)]
STREAM = b"".join(MEMBERS)
BUFFER = 16384  # the decoder reads its input in blocks of this size
# The fast encoder reads a window of about 1 MiB before it codes; beyond it
# the members and volumes below are written while the rest is awaited.
UNCOMPRESSED = random_data(1_600_000, 21)


def pipe_bytes(fd):
    count = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return struct.unpack("i", count)[0]


def blocked_reading(pid):
    """Whether the process sleeps in a read from standard input."""
    try:
        syscall = Path(f"/proc/{pid}/syscall").read_text().split()
    except OSError:
        return False
    return len(syscall) > 1 and syscall[0] == "0" and int(syscall[1], 16) == 0


def interrupt_while_reading(binary, args, data, sig, deleted, volumes=None):
    """Feeds `data` through a pipe, waits until the program has consumed it
    and blocks for more, then sends `sig`. `deleted` must be gone after the
    run. With `volumes` (a pattern), the newest volume is the one deleted
    and the others must be finished volumes."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(["qorv"] + args, executable=binary, cwd=directory,
                                stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(read_end)
        view = memoryview(data)
        while view:  # blocks while the pipe is full, until the program reads
            view = view[os.write(write_end, view):]
        failures = []
        if not wait_until(lambda: pipe_bytes(write_end) == 0 and blocked_reading(proc.pid), proc):
            failures.append(f"never blocked reading (status {proc.poll()})")
        finished = sorted(directory.glob(volumes)) if volumes else []
        if finished:
            deleted = finished.pop().name
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=30)
        os.close(write_end)
        if proc.returncode != 1:
            failures.append(f"status {proc.returncode}, expected 1")
        expected = QUITTING + deleting(deleted)
        if err.decode() != expected:
            failures.append(f"stderr {err.decode()!r}, expected {expected!r}")
        if (directory / deleted).exists():
            failures.append(f"{deleted} was left behind")
        if volumes:
            failures += finished_volumes_failures(binary, b"".join(p.read_bytes() for p in finished))
        return failures


def finished_volumes_failures(binary, volumes):
    """The volumes left must hold a beginning of the data, whole."""
    if not volumes:
        return ["no finished volume"]
    with tmp_directory() as tmp:
        proc = subprocess.run(["qorv", "-dc"], executable=binary, cwd=tmp, input=volumes,
                              capture_output=True)
    prefix = proc.stdout
    if proc.returncode != 0 or not prefix or not UNCOMPRESSED.startswith(prefix):
        return ["the finished volumes do not decompress to a beginning of the data"]
    return decompression_failures(binary, volumes, prefix)


SIGNALS = (signal.SIGINT, signal.SIGTERM)


def signals_while_decompressing(binary):
    points = {"before the first header": 0, "inside the first member": 2 * BUFFER,
              "inside the second member": 5 * BUFFER,
              "after the last member, more input awaited": len(STREAM)}
    failures = []
    for point, fed in points.items():
        for sig in SIGNALS:
            failures += [f"{point}, {sig.name}: {f}" for f in
                         interrupt_while_reading(binary, ["-d", "-o", "out"], STREAM[:fed], sig,
                                                 "out")]
    return failures


def signals_while_compressing(binary):
    everything = len(UNCOMPRESSED)
    runs = {  # point -> (arguments, bytes fed, volumes)
        "before any input": (["-o", "out"], 0, None),
        "inside the first window": (["-0", "-o", "out"], 30_000, None),
        "fast encoder, members written, more input awaited":
            (["-0", "-b", "100000", "-o", "out"], everything, None),
        "normal encoder, members written, more input awaited":
            (["-s", "64KiB", "-b", "100000", "-o", "out"], everything, None),
        "volumes written, another one open":
            (["-0", "-S", "100000", "-o", "out"], everything, "out?????.qv"),
    }
    failures = []
    for point, (args, fed, volumes) in runs.items():
        for sig in SIGNALS:
            failures += [f"{point}, {sig.name}: {f}" for f in
                         interrupt_while_reading(binary, args, UNCOMPRESSED[:fed], sig, "out.qv",
                                                 volumes)]
    return failures


CHECKS = [signals_while_decompressing, signals_while_compressing]


# A large input, changed before most of it is read. Each run has -v: its
# standard error is a full pipe, so that it waits at the first message about
# the file (after its output is created, before the decoder reads past its
# first block or the encoder reads at all) until the change is made.
LARGE_DATA = random_data(2 << 20)
LARGE = make_member(LARGE_DATA) * 8
LARGE_RUNS = {  # operation -> (arguments, input, its content, output, what it must hold)
    "decompressing": (["-dv", "large.qv"], "large.qv", LARGE, "large", LARGE_DATA * 8),
    "compressing": (["-0v", "large"], "large", LARGE_DATA * 2, "large.qv", LARGE_DATA * 2),
}
DONE = {"decompressing": re.compile(r"  large\.qv: done\n"),
        "compressing": re.compile(r"  large: [ \d.]+:1, [ \d.]+% ratio, [ \d.-]+% saved, "
                                  r"\d+ in, \d+ out\.\n")}


def change_while_reading(binary, operation, change):
    """Runs the operation on its large input and calls change(input path)
    once the output appears. Returns (status, stderr, {name: contents})."""
    args, source, content, output, _ = LARGE_RUNS[operation]
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / source).write_bytes(content)
        read_end, write_end, filled = full_pipe()
        proc = subprocess.Popen(["qorv"] + args, executable=binary, cwd=directory,
                                stdin=subprocess.DEVNULL, stderr=write_end)
        os.close(write_end)
        appeared = wait_until(lambda: (directory / output).exists(), proc)
        if appeared:
            change(directory / source)
        else:
            proc.kill()
        err = drain(read_end, filled)
        proc.wait()
        if not appeared:
            return None, "the output never appeared while the program ran", {}
        return proc.returncode, err, {p.name: p.read_bytes() for p in directory.iterdir()}


def done(operation, err):
    return DONE[operation].fullmatch(err) is not None


def decompressed(binary, compressed):
    with tmp_directory() as tmp:
        proc = subprocess.run(["qorv", "-dc"], executable=binary, cwd=tmp, input=compressed,
                              capture_output=True)
    return proc.stdout if proc.returncode == 0 else None


def output_failures(binary, operation, files):
    """The output must be complete: the data, or a qorv file of it."""
    _, _, _, output, data = LARGE_RUNS[operation]
    if output not in files:
        return [f"{output} is missing"]
    held = files[output] if operation == "decompressing" else decompressed(binary, files[output])
    return [] if held == data else [f"{output} does not hold the data"]


def input_shrinks_while_decompressing(binary):
    def shrink(path):
        os.truncate(path, 1 << 20)
    status, err, files = change_while_reading(binary, "decompressing", shrink)
    failures = []
    if status != 2:
        failures.append(f"status {status}, expected 2")
    if not re.fullmatch(r"  large\.qv: File ends unexpectedly at pos \d+\n" +
                        re.escape(deleting("large")), err):
        failures.append(f"stderr {err!r}")
    if set(files) != {"large.qv"} or files["large.qv"] != LARGE[:1 << 20]:
        failures.append(f"files afterwards: {sorted(files)}")
    return failures


def input_shrinks_while_compressing(binary):
    """What is left of the input is compressed."""
    def shrink(path):
        os.truncate(path, 1 << 20)
    status, err, files = change_while_reading(binary, "compressing", shrink)
    if status != 0 or not done("compressing", err) or set(files) != {"large.qv"}:
        return [f"status {status}, stderr {err!r}, files afterwards: {sorted(files)}"]
    if decompressed(binary, files["large.qv"]) != LARGE_DATA[:1 << 20]:
        return ["the output does not hold what is left of the input"]
    return []


def input_disappears(binary):
    """The open input is still read whole; its name is gone already."""
    failures = []
    for operation in LARGE_RUNS:
        status, err, files = change_while_reading(binary, operation, Path.unlink)
        if status != 0 or not done(operation, err):
            failures.append(f"{operation}: status {status}, stderr {err!r}")
        failures += [f"{operation}: {f}" for f in output_failures(binary, operation, files)]
    return failures


def input_replaced(binary):
    """A new file under the input's name is not the input: it stays."""
    def replace(path):
        path.unlink()
        path.write_bytes(b"a new file\n")
    failures = []
    for operation in LARGE_RUNS:
        status, err, files = change_while_reading(binary, operation, replace)
        if status != 0 or not done(operation, err):
            failures.append(f"{operation}: status {status}, stderr {err!r}")
        if files.get(LARGE_RUNS[operation][1]) != b"a new file\n":
            failures.append(f"{operation}: the new file under the input's name was removed")
        failures += [f"{operation}: {f}" for f in output_failures(binary, operation, files)]
    return failures


CHECKS += [input_shrinks_while_decompressing, input_shrinks_while_compressing, input_disappears,
           input_replaced]
