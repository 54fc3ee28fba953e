"""Runs that fail or are interrupted lose no data: a full device, an output
directory the program may not write to, signals at several points, and an
input that shrinks or disappears while it is read. Each gives the right
message and status, leaves no partial output, and keeps the input unless
the run succeeded.
"""
import fcntl
import os
import re
import resource
import signal
import struct
import subprocess
import termios
import time
from pathlib import Path

from harness import Case, make_member, random_data, text_data, tmp_directory

SMALL_DATA = text_data(20_000)
SMALL = make_member(SMALL_DATA)
BIG_DATA = random_data(300_000)
BIG = make_member(BIG_DATA)
NO_SPACE = os.strerror(28)
TOO_LARGE = os.strerror(27)
NO_PERMISSION = os.strerror(13)


def deleting(name):
    return f"qorv: Deleting output file '{name}', if it exists.\n"


def file_size_limit(size):
    """A preexec that lets the child write files of at most `size` bytes and
    turns exceeding it into a write error (EFBIG) instead of SIGXFSZ."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


CASES = [
    Case("file size limit while decompressing", ["-d", "small.qv", "big.qv", "other.qv"],
         files={"small.qv": SMALL, "big.qv": BIG, "other.qv": SMALL},
         preexec=file_size_limit(100_000), status=1,
         stderr=f"  big.qv: qorv: Write error: {TOO_LARGE}\n" + deleting("big"),
         after={"small": SMALL_DATA, "small.qv": None, "big": None, "big.qv": BIG,
                "other": None, "other.qv": SMALL}),
    Case("file size limit, standard input to --output", ["-d", "-o", "out"], stdin=BIG,
         preexec=file_size_limit(100_000), status=1,
         stderr=f"  (stdin): qorv: Write error: {TOO_LARGE}\n" + deleting("out"),
         after={"out": None}),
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


def read_only_directory(directory):
    """ro/ may not be written; rw/ may. The input files are readable."""
    os.chmod(directory, 0o755)
    for name, mode in (("ro", 0o555), ("rw", 0o777)):
        (directory / name).mkdir()
    (directory / "ro" / "a.qv").write_bytes(SMALL)
    (directory / "rw" / "b.qv").write_bytes(SMALL)
    os.chmod(directory / "ro", 0o555)
    os.chmod(directory / "rw", 0o777)


if IDS is False:
    print("skipped: no unprivileged user to run the read-only directory cases as")
else:
    CASES += [
        Case("output directory not writable, run goes on", ["-d", "ro/a.qv", "rw/b.qv"],
             setup=read_only_directory, preexec=as_unprivileged, status=1,
             stderr=f"qorv: Can't create output file 'ro/a': {NO_PERMISSION}\n",
             after={"ro/a": None, "ro/a.qv": SMALL, "rw/b": SMALL_DATA, "rw/b.qv": None}),
        Case("--output in a directory not writable", ["-d", "-o", "ro/out"], stdin=SMALL,
             setup=read_only_directory, preexec=as_unprivileged, status=1,
             stderr=f"qorv: Can't create output file 'ro/out': {NO_PERMISSION}\n",
             after={"ro/out": None}),
    ]


QUITTING = "qorv: Control-C or similar caught, quitting.\n"
# Members of ~60 kB each, so that the points below fall inside the first,
# inside the second, and after the last member.
MEMBERS = [make_member(random_data(60_000, seed)) for seed in (11, 12, 13)]
STREAM = b"".join(MEMBERS)
BUFFER = 16384  # the decoder reads its input in blocks of this size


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


def wait_until(condition, proc, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        if condition():
            return True
        time.sleep(0.002)
    return False


def interrupt_while_reading(binary, args, output, fed, sig):
    """Feeds `fed` bytes of STREAM through a pipe, waits until the program
    has consumed them and blocks for more, then sends `sig`."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(["qorv"] + args, executable=binary, cwd=directory,
                                stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(read_end)
        data = memoryview(STREAM[:fed])
        while data:  # blocks while the pipe is full, until the program reads
            data = data[os.write(write_end, data):]
        failures = []
        if not wait_until(lambda: pipe_bytes(write_end) == 0 and blocked_reading(proc.pid), proc):
            failures.append(f"never blocked reading (status {proc.poll()})")
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=30)
        os.close(write_end)
        if proc.returncode != 1:
            failures.append(f"status {proc.returncode}, expected 1")
        expected = QUITTING + deleting(output)
        if err.decode() != expected:
            failures.append(f"stderr {err.decode()!r}, expected {expected!r}")
        if (directory / output).exists():
            failures.append(f"{output} was left behind")
        return failures


def signals_while_decompressing(binary):
    points = {"before the first header": 0, "inside the first member": 2 * BUFFER,
              "inside the second member": 5 * BUFFER,
              "after the last member, more input awaited": len(STREAM)}
    failures = []
    for point, fed in points.items():
        for sig in (signal.SIGINT, signal.SIGTERM):
            failures += [f"{point}, {sig.name}: {f}"
                         for f in interrupt_while_reading(binary, ["-d", "-o", "out"], "out",
                                                          fed, sig)]
    return failures


CHECKS = [signals_while_decompressing]


# A large input, so that it is still being read when it is changed.
LARGE_DATA = random_data(2 << 20)
LARGE = make_member(LARGE_DATA) * 8


def change_while_reading(binary, change):
    """Decompresses large.qv and calls change(directory) once the output
    appears. Returns (status, stderr, directory listing with contents)."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "large.qv").write_bytes(LARGE)
        proc = subprocess.Popen(["qorv", "-d", "large.qv"], executable=binary, cwd=directory,
                                stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_until(lambda: (directory / "large").exists(), proc):
            proc.kill()
            proc.communicate()
            return None, "the output never appeared while the program ran", {}
        change(directory)
        _, err = proc.communicate(timeout=60)
        return proc.returncode, err.decode(), {p.name: p.read_bytes() for p in directory.iterdir()}


def input_shrinks(binary):
    def shrink(directory):
        os.truncate(directory / "large.qv", 1 << 20)
    status, err, files = change_while_reading(binary, shrink)
    failures = []
    if status != 2:
        failures.append(f"status {status}, expected 2")
    if not re.fullmatch(r"  large\.qv: File ends unexpectedly at pos \d+\n" +
                        re.escape(deleting("large")), err):
        failures.append(f"stderr {err!r}")
    if set(files) != {"large.qv"} or files["large.qv"] != LARGE[:1 << 20]:
        failures.append(f"files afterwards: {sorted(files)}")
    return failures


def input_disappears(binary):
    """The open input is still read whole; the name is gone already."""
    def remove(directory):
        (directory / "large.qv").unlink()
    status, err, files = change_while_reading(binary, remove)
    failures = []
    if status != 0 or err:
        failures.append(f"status {status}, stderr {err!r}")
    if set(files) != {"large"} or files["large"] != LARGE_DATA * 8:
        failures.append(f"files afterwards: {sorted(files)}")
    return failures


def input_replaced(binary):
    """A new file under the input's name is not the input: it stays."""
    def replace(directory):
        (directory / "large.qv").unlink()
        (directory / "large.qv").write_bytes(b"a new file\n")
    status, err, files = change_while_reading(binary, replace)
    failures = []
    if status != 0 or err:
        failures.append(f"status {status}, stderr {err!r}")
    if files.get("large.qv") != b"a new file\n":
        failures.append("the new file under the input's name was removed")
    if files.get("large") != LARGE_DATA * 8:
        failures.append("the output is not the data")
    return failures


CHECKS += [input_shrinks, input_disappears, input_replaced]
