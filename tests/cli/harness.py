"""Runs the built program on tables of cases and checks what it leaves.

Each case runs in a fresh temporary directory holding its input files, with
argv[0] the program's file name ("qorv" or "qorvfix") so that the help hint
reads "Try 'qorv --help' ...". It checks
the exit status, standard output, standard error (exact text, or a compiled
pattern that must match all of it), the files afterwards (their contents,
or None for a file that must not exist) and what compressed outputs hold:
the independent decoder and the program itself must both get the data back
from them, and testing them must pass.
"""
import functools
import lzma
import os
import pty
import random
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Union

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from check_member import check as independent_decode  # noqa: E402
from make_member import make_member  # noqa: E402

Text = Union[str, re.Pattern]

# The key of Case.compressed for what the run wrote to standard output.
STDOUT = "(stdout)"


@dataclass
class Case:
    name: str
    args: list
    files: dict = field(default_factory=dict)  # name -> bytes, made before the run
    stdin: bytes = b""
    status: int = 0
    stdout: Union[bytes, re.Pattern, None] = b""  # None: not checked
    stderr: Text = ""
    after: dict = field(default_factory=dict)  # name -> bytes, or None: must not exist
    # Compressed output -> the data it must decompress to. The output is a
    # file name, STDOUT, or a pattern ("a?????.qv") whose files, in the order
    # of their names, are read one after another (volumes).
    compressed: dict = field(default_factory=dict)
    setup: Optional[Callable[[Path], None]] = None  # more preparation in the directory
    check: Optional[Callable[[Path], list]] = None  # more checks; returns failures
    terminal_stdin: bool = False  # standard input is a pseudo-terminal instead
    terminal_stdout: bool = False  # standard output is a pseudo-terminal instead
    stdout_path: Optional[str] = None  # standard output goes there, unchecked
    preexec: Optional[Callable[[], None]] = None  # runs in the child before the program


# Attributes an input is given so that its output can be seen to get them.
INPUT_MODE = 0o640
INPUT_TIMES = (1_000_000_000, 1_200_000_000)  # access, modification


def give_input_attributes(name):
    """A setup: the file `name` gets INPUT_MODE and INPUT_TIMES."""
    def setup(directory):
        os.chmod(directory / name, INPUT_MODE)
        os.utime(directory / name, INPUT_TIMES)
    return setup


def has_input_attributes(name):
    """A check: the file `name` has INPUT_MODE and INPUT_TIMES."""
    def check(directory):
        st = (directory / name).stat()
        failures = []
        if stat.S_IMODE(st.st_mode) != INPUT_MODE:
            failures.append(f"mode {oct(stat.S_IMODE(st.st_mode))}, expected {oct(INPUT_MODE)}")
        if (int(st.st_atime), int(st.st_mtime)) != INPUT_TIMES:
            failures.append(f"times {(st.st_atime, st.st_mtime)}, expected {INPUT_TIMES}")
        return failures
    return check


def has_default_mode(name):
    """A check: the file `name` has mode 0666 less the creation mask (the
    run's mask is the one this script runs with)."""
    def check(directory):
        mask = os.umask(0)
        os.umask(mask)
        mode = stat.S_IMODE((directory / name).stat().st_mode)
        expected = 0o666 & ~mask
        return [] if mode == expected else [f"mode {oct(mode)}, expected {oct(expected)}"]
    return check


def text_data(size, seed=7):
    """Text-like data with matches at many distances."""
    words = [b"member", b"trailer", b"header", b"stream", b"range", b"coder", b"literal",
             b"match", b"distance", b"the", b"of", b"a", b"dictionary", b"data", b"byte"]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b".\n" if rng.randrange(11) == 0 else b" ")
    return bytes(out[:size])


def random_data(size, seed=1):
    return random.Random(seed).randbytes(size)


def qorv_binary():
    """The built compressor, for the recovery tool's tests to make and check files with."""
    return os.environ["QORV"]


def run_program(binary, args, cwd, stdin=b"", stdout=subprocess.PIPE, timeout=60, **kwargs):
    stdin_arg = stdin if isinstance(stdin, int) else subprocess.PIPE
    proc = subprocess.Popen([Path(binary).name] + list(args), executable=binary, cwd=cwd, stdin=stdin_arg,
                            stdout=stdout, stderr=subprocess.PIPE, **kwargs)
    out, err = proc.communicate(None if isinstance(stdin, int) else stdin, timeout=timeout)
    return proc.returncode, out, err.decode("latin-1")


def wait_until(condition, proc, seconds=60):
    """Polls `condition` while `proc` runs; False when the process ends or
    the deadline, which only a broken run comes near, passes first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        if condition():
            return True
        time.sleep(0.001)
    return False


def full_pipe():
    """A pipe whose buffer is full: the first write to it blocks until the
    pipe is drained. Given to a program as its standard error, with -v, it
    holds the program at the first message about a file, after its output
    is created. Returns the two ends and the number of bytes already in it."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filled = 0
    for size in (65536, 4096, 1):
        try:
            while True:
                filled += os.write(write_end, b"x" * size)
        except BlockingIOError:
            pass
    os.set_blocking(write_end, True)
    return read_end, write_end, filled


def waiting_in_fifo_open(proc):
    """Whether `proc` waits in the open of a FIFO that no one has opened
    from the other side: a hold that lasts until the test opens it."""
    try:
        return Path(f"/proc/{proc.pid}/wchan").read_text() == "wait_for_partner"
    except OSError:
        return False


@functools.cache
def fifo_open_visible():
    """Whether this kernel shows that wait (/proc/PID/wchan), tried once on
    cat opening a FIFO. Where it does not, the runs held there are skipped."""
    with tmp_directory() as tmp:
        fifo = Path(tmp) / "fifo"
        os.mkfifo(fifo)
        cat = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.DEVNULL)
        seen = wait_until(lambda: waiting_in_fifo_open(cat), cat)
        cat.kill()
        cat.wait()
    if not seen:
        print("note: no process is seen waiting in a FIFO's open: those runs are skipped")
    return seen


def drain(read_end, skip):
    """What a full_pipe holds after the `skip` bytes it was filled with, up
    to its end."""
    with os.fdopen(read_end, "rb") as pipe:
        return pipe.read()[skip:].decode()


QUITTING = "qorvfix: Control-C or similar caught, quitting.\n"
NO_SPACE = os.strerror(28)
TOO_LARGE = os.strerror(27)


def deleting(name):
    return f"qorvfix: Deleting output file '{name}', if it exists.\n"


def file_size_limit(size):
    """A preexec: files of at most `size` bytes, with SIGXFSZ at its default
    action, as a shell leaves it: the program itself must make a write
    beyond the limit a write error (EFBIG) instead of being killed."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def address_space_limit(size):
    """A preexec: at most `size` bytes of address space. Sanitizers reserve
    far more, so runs under them skip the cases that use it."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return limit


# A header byte 5 that asks for a 512 MiB dictionary.
DICT_512_MIB = 0x1D


def text_matches(expected, actual):
    if isinstance(expected, re.Pattern):
        return expected.fullmatch(actual) is not None
    return expected == actual


def describe(value, limit=400):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def check_files(directory, after):
    failures = []
    for name, content in after.items():
        path = directory / name
        if content is None:
            if path.exists():
                failures.append(f"{name} should not exist")
        elif not path.exists():
            failures.append(f"{name} is missing")
        elif path.read_bytes() != content:
            failures.append(f"{name} has other contents ({path.stat().st_size} bytes)")
    return failures


def tmp_directory():
    return tempfile.TemporaryDirectory(prefix="qorv_cli_")


def run_with_streams(binary, case, directory):
    stdin, stdout, to_close = case.stdin, subprocess.PIPE, []
    if case.terminal_stdin:
        master, stdin = pty.openpty()
        to_close += [master, stdin]
    if case.terminal_stdout:
        master, stdout = pty.openpty()
        to_close += [master, stdout]
    if case.stdout_path:
        stdout = os.open(case.stdout_path, os.O_WRONLY)
        to_close.append(stdout)
    try:
        status, out, err = run_program(binary, case.args, directory, stdin, stdout,
                                       preexec_fn=case.preexec)
    finally:
        for fd in to_close:
            os.close(fd)
    return status, (b"" if out is None else out), err


def prepare(directory, case):
    """Makes the case's input files in the directory and runs its setup."""
    for name, content in case.files.items():
        (directory / name).write_bytes(content)
    if case.setup:
        case.setup(directory)


def run_case(binary, case):
    with tmp_directory() as tmp:
        directory = Path(tmp)
        prepare(directory, case)
        status, out, err = run_with_streams(binary, case, directory)
        failures = []
        if status != case.status:
            failures.append(f"status {status}, expected {case.status}")
        if case.stdout is not None and not text_matches(case.stdout, out):
            failures.append(f"stdout {describe(out)}, expected {describe(case.stdout)}")
        if not text_matches(case.stderr, err):
            failures.append(f"stderr {describe(err)}, expected {describe(case.stderr)}")
        # Reading the files may change their access times: the extra checks first.
        if case.check:
            failures += case.check(directory)
        failures += check_files(directory, case.after)
        failures += check_compressed(binary, directory, out, case.compressed)
        return failures


def read_compressed(directory, out, source):
    if source == STDOUT:
        return out
    paths = sorted(directory.glob(source))
    return b"".join(path.read_bytes() for path in paths) if paths else None


def decompression_failures(binary, compressed, data):
    """What goes wrong when `compressed` is decompressed, expecting `data`."""
    failures = []
    try:
        decoded = independent_decode(compressed)
        if decoded != data:
            failures.append(f"the independent decoder gives {len(decoded)} other bytes")
    except (ValueError, lzma.LZMAError) as error:
        failures.append(f"the independent decoder fails: {error}")
    with tmp_directory() as tmp:
        status, out, err = run_program(binary, ["-dc"], tmp, compressed)
        if status != 0 or out != data:
            failures.append(f"qorv -d: status {status}, {len(out)} bytes, {err!r}")
        status, _, err = run_program(binary, ["-t"], tmp, compressed)
        if status != 0:
            failures.append(f"qorv -t: status {status}, {err!r}")
    return failures


def check_compressed(binary, directory, out, compressed):
    failures = []
    for source, data in compressed.items():
        content = read_compressed(directory, out, source)
        if content is None:
            failures.append(f"{source} is missing")
        else:
            failures += [f"{source}: {f}" for f in decompression_failures(binary, content, data)]
    return failures


def run_all(binary, cases, checks):
    """Runs the table and the free-form checks; returns the number failed."""
    failed = 0
    for case in cases:
        failures = run_case(binary, case)
        failed += report(case.name, failures)
    for check in checks:
        failures = check(binary)
        failed += report(check.__name__, failures)
    return failed


def report(name, failures):
    if not failures:
        print(f"ok   {name}")
        return 0
    print(f"FAIL {name}")
    for failure in failures:
        print(f"       {failure}")
    return 1



