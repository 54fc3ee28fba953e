"""What an output name may be, and what a run leaves of it: with --force an
existing file or symbolic link is replaced, never written through, and a
device or FIFO is written as it is; only a file the run created is deleted
when it fails. Then the standard streams: a closed descriptor 0, 1 or 2 is
not taken by a file the run opens, and a listing or text that cannot be
written to standard output fails the run.
"""
import os
import stat
import subprocess
from pathlib import Path

from harness import Case, make_member, text_data, tmp_directory

DATA = text_data(30_000)
GOOD = make_member(DATA)
BAD = GOOD[:len(GOOD) // 2]  # the stream is cut
PRECIOUS = b"not to be touched\n"
NO_SPACE = os.strerror(28)

ENDS = f"File ends unexpectedly at pos {len(BAD)}\n"


def deleting(name):
    return f"qorv: Deleting output file '{name}', if it exists.\n"


def symlink(target, name):
    return lambda directory: os.symlink(target, directory / name)


def hard_link(target, name):
    return lambda directory: os.link(directory / target, directory / name)


def regular(name):
    """A check: `name` is a regular file, not a link."""
    def check(directory):
        mode = os.lstat(directory / name).st_mode
        return [] if stat.S_ISREG(mode) else [f"{name} is not a regular file"]
    return check


def no_name(name):
    """A check: not even a dangling link is left under `name`."""
    def check(directory):
        return [f"{name} was left behind"] if os.path.lexists(directory / name) else []
    return check


def close_descriptor(fd):
    return lambda: os.close(fd)


CASES = [
    # A failing run deletes the file it made in place of a link, and the
    # file the link named keeps its data.
    Case("forced link to a file, failing", ["-df", "x.qv"],
         files={"x.qv": BAD, "precious": PRECIOUS}, setup=symlink("precious", "x"), status=2,
         stderr="  x.qv: " + ENDS + deleting("x"), check=no_name("x"),
         after={"precious": PRECIOUS, "x.qv": BAD}),
    Case("forced link to a file, decompressing", ["-df", "x.qv"],
         files={"x.qv": GOOD, "precious": PRECIOUS}, setup=symlink("precious", "x"),
         check=regular("x"), after={"precious": PRECIOUS, "x": DATA, "x.qv": None}),
    Case("forced link to a file, compressing", ["-f", "x"],
         files={"x": DATA, "precious": PRECIOUS}, setup=symlink("precious", "x.qv"),
         check=regular("x.qv"), after={"precious": PRECIOUS, "x": None},
         compressed={"x.qv": DATA}),
    Case("forced link to nothing", ["-df", "x.qv"], files={"x.qv": GOOD},
         setup=symlink("missing", "x"), check=regular("x"),
         after={"x": DATA, "missing": None}),
    # A link to a device is written through, and the input stays: its data
    # is not in a file.
    Case("forced link to a device", ["-df", "x.qv"], files={"x.qv": GOOD},
         setup=symlink("/dev/null", "x"), after={"x.qv": GOOD},
         check=lambda directory: [] if os.path.islink(directory / "x") else ["the link is gone"]),
    # A hard link shares the file: emptying it in place would empty the other name.
    Case("forced hard link, failing", ["-df", "x.qv"], files={"x.qv": BAD, "precious": PRECIOUS},
         setup=hard_link("precious", "x"), status=2, stderr="  x.qv: " + ENDS + deleting("x"),
         after={"precious": PRECIOUS, "x": None}),
    Case("forced hard link, standard input to --output", ["-d", "-f", "-o", "x"], stdin=GOOD,
         files={"precious": PRECIOUS}, setup=hard_link("precious", "x"),
         after={"precious": PRECIOUS, "x": DATA}),
    # A link to the file of a standard descriptor, as /dev/stdout is (a link
    # of the test's own, so that a fault cannot remove the system's), is
    # written through as it is.
    Case("--output linked to standard output, failing", ["-d", "-f", "-o", "stdout"], stdin=BAD,
         setup=symlink("/proc/self/fd/1", "stdout"), status=2, stdout=None,
         stderr="  (stdin): " + ENDS,
         check=lambda directory: [] if os.path.islink(directory / "stdout") else ["the link is gone"]),
    Case("--output linked to standard output", ["-d", "-f", "-o", "stdout"], stdin=GOOD,
         setup=symlink("/proc/self/fd/1", "stdout"), stdout=DATA),
    # A closed standard descriptor is not given to a file.
    Case("standard error closed, compressing", ["-v", "-o", "out"], stdin=DATA,
         preexec=close_descriptor(2), compressed={"out.qv": DATA}),
    Case("standard error closed, decompressing", ["-dv", "a.qv"], files={"a.qv": GOOD},
         preexec=close_descriptor(2), after={"a": DATA, "a.qv": None}),
    Case("standard output closed", ["-d", "a.qv"], files={"a.qv": GOOD},
         preexec=close_descriptor(1), after={"a": DATA, "a.qv": None}),
    Case("standard input closed", ["-k", "a"], files={"a": DATA},
         preexec=close_descriptor(0), after={"a": DATA}, compressed={"a.qv": DATA}),
    # What does not reach its reader fails the run.
    *[Case(f"{option} to a full device", [option] + files, files={"a.qv": GOOD},
           stdout_path="/dev/full", status=1, stderr=f"qorv: Write error: {NO_SPACE}\n")
      for option, files in [("-l", ["a.qv"]), ("-h", []), ("-V", [])]],
    Case("-l with standard output closed", ["-l", "a.qv"], files={"a.qv": GOOD},
         preexec=close_descriptor(1)),
]


def fifo_output(binary):
    """A FIFO given as the output is written and left in place."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        fifo = directory / "fifo"
        os.mkfifo(fifo)
        # Opened first, so that the program's open does not wait; the data
        # fits in the FIFO, so the program never waits for it to be read.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        proc = subprocess.run(["qorv", "-d", "-f", "-o", "fifo"], executable=binary,
                              cwd=directory, input=BAD, capture_output=True)
        err = proc.stderr.decode()
        try:
            received = os.read(reader, len(DATA) + 1)
        except BlockingIOError:
            received = b""
        os.close(reader)
        failures = []
        if proc.returncode != 2 or err != "  (stdin): " + ENDS:
            failures.append(f"status {proc.returncode}, stderr {err!r}")
        if not os.path.lexists(fifo) or not stat.S_ISFIFO(os.lstat(fifo).st_mode):
            failures.append("the FIFO is gone")
        if not DATA.startswith(received) or not received:
            failures.append(f"the FIFO carried {len(received)} bytes, not the start of the data")
        return failures


def device_output(binary):
    """A device node, named by --output or as the decompressed name, is
    written as it is: never deleted, its attributes are its own, and the
    input stays."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        try:
            os.mknod(directory / "x", 0o666 | stat.S_IFCHR, os.stat("/dev/null").st_rdev)
            os.chmod(directory / "x", 0o666)
        except PermissionError:
            print("       skipped: device nodes cannot be made here")
            return []
        failures = []
        # The last run succeeds, from an input whose mode the device must not
        # get, and which stays: the device does not keep its data.
        for args, compressed, status, err in [
                (["-d", "-f", "-o", "x"], BAD, 2, "  (stdin): " + ENDS),
                (["-d", "-f", "x.qv"], BAD, 2, "  x.qv: " + ENDS),
                (["-d", "-f", "x.qv"], GOOD, 0, "")]:
            (directory / "x.qv").write_bytes(compressed)
            os.chmod(directory / "x.qv", 0o600)
            proc = subprocess.run(["qorv"] + args, executable=binary, cwd=directory,
                                  input=compressed, capture_output=True)
            if (proc.returncode, proc.stderr.decode()) != (status, err):
                failures.append(f"{' '.join(args)}: status {proc.returncode}, stderr "
                                f"{proc.stderr.decode()!r}")
            if not (directory / "x.qv").exists():
                failures.append(f"{' '.join(args)}: the input was removed")
                return failures
            st = os.lstat(directory / "x") if os.path.lexists(directory / "x") else None
            if not st or not stat.S_ISCHR(st.st_mode) or stat.S_IMODE(st.st_mode) != 0o666:
                failures.append(f"{' '.join(args)}: the device node was changed or removed")
        return failures


def redirected_standard_output(binary):
    """A link to standard output with standard output on a regular file: the
    file gets the data and the link stays."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        os.symlink("/proc/self/fd/1", directory / "stdout")
        out = directory / "out"
        with open(out, "wb") as stdout:
            proc = subprocess.run(["qorv", "-d", "-f", "-o", "stdout"], executable=binary,
                                  cwd=tmp, input=GOOD, stdout=stdout, stderr=subprocess.PIPE)
        failures = []
        if proc.returncode != 0 or proc.stderr:
            failures.append(f"status {proc.returncode}, stderr {proc.stderr!r}")
        if out.read_bytes() != DATA:
            failures.append("the file on standard output does not hold the data")
        if not os.path.islink(directory / "stdout"):
            failures.append("the link is gone")
        return failures


CHECKS = [fifo_output, device_output, redirected_standard_output]
