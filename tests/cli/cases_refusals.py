"""Inputs and outputs the program refuses, and runs where one file fails."""
import os
import pty
import resource
import struct
import threading
import zlib
from pathlib import Path

from harness import Case, check_files, make_member, run_program, text_data, tmp_directory

DATA = text_data(50_000)
GOOD = make_member(DATA)
STORED_CRC = (zlib.crc32(DATA) ^ 0x00010000) & 0xFFFFFFFF
BAD_CRC = GOOD[:-20] + struct.pack("<I", STORED_CRC) + GOOD[-16:]
CRC_MESSAGE = f"CRC mismatch; stored {STORED_CRC:08X}, computed {zlib.crc32(DATA):08X}\n"
# A valid member whose header asks for a 512 MiB dictionary.
HUGE_DICT = GOOD[:5] + bytes([0x1D]) + GOOD[6:]
NO_ENTRY = os.strerror(2)
DELETING_B = "qorv: Deleting output file 'b', if it exists.\n"


def make_directory(directory):
    (directory / "dir").mkdir()


CASES = [
    Case("missing input, run goes on", ["-d", "nothere.qv", "a.qv"], files={"a.qv": GOOD},
         status=1, stderr=f"qorv: nothere.qv: Can't open input file: {NO_ENTRY}\n",
         after={"a": DATA, "a.qv": None}),
    Case("missing input when testing", ["-t", "nothere.qv"], status=1,
         stderr=f"qorv: nothere.qv: Can't open input file: {NO_ENTRY}\n"),
    Case("directory", ["-d", "dir"], setup=make_directory, status=1,
         stderr="qorv: Input file 'dir' is not a regular file.\n", after={"dir.out": None}),
    Case("directory to stdout", ["-dc", "dir"], setup=make_directory, status=1,
         stderr="qorv: Input file 'dir' is not a regular file.\n"),
    Case("directory when testing", ["-t", "dir"], setup=make_directory, status=1,
         stderr="qorv: Input file 'dir' is not a regular file.\n"),
    # Decompressing stops at the first bad file and deletes its output.
    Case("bad file stops decompression", ["-d", "a.qv", "b.qv", "c.qv"],
         files={"a.qv": GOOD, "b.qv": BAD_CRC, "c.qv": GOOD}, status=2,
         stderr="  b.qv: " + CRC_MESSAGE + DELETING_B,
         after={"a": DATA, "a.qv": None, "b": None, "b.qv": BAD_CRC, "c": None, "c.qv": GOOD}),
    # Testing goes on and counts the failures.
    Case("bad file counted when testing", ["-tv", "a.qv", "b.qv", "c.qv"],
         files={"a.qv": GOOD, "b.qv": BAD_CRC, "c.qv": GOOD}, status=2,
         stderr="  a.qv: ok\n  b.qv: " + CRC_MESSAGE + "  c.qv: ok\n"
                "qorv: warning: 1 file failed the test.\n"),
    Case("an unopenable file is not counted", ["-tv", "b.qv", "a.qv", "nothere"],
         files={"a.qv": GOOD, "b.qv": BAD_CRC}, status=2,
         stderr="  b.qv:    " + CRC_MESSAGE + "  a.qv:    ok\n"
                f"qorv: nothere: Can't open input file: {NO_ENTRY}\n"
                "qorv: warning: 1 file failed the test.\n"),
    Case("no warning at verbosity 0", ["-t", "b.qv", "c.qv", "b.qv"],
         files={"b.qv": BAD_CRC, "c.qv": BAD_CRC}, status=2,
         stderr=("  b.qv: " + CRC_MESSAGE) + ("  c.qv: " + CRC_MESSAGE) + ("  b.qv: " + CRC_MESSAGE)),
    Case("warning counts files", ["-tv", "b.qv", "c.qv"],
         files={"b.qv": BAD_CRC, "c.qv": BAD_CRC}, status=2,
         stderr="  b.qv: " + CRC_MESSAGE + "  c.qv: " + CRC_MESSAGE +
                "qorv: warning: 2 files failed the test.\n"),
    Case("no warning for a single file", ["-tv", "b.qv"], files={"b.qv": BAD_CRC}, status=2,
         stderr="  b.qv: " + CRC_MESSAGE),
    Case("bad stdin with --output", ["-d", "-o", "out"], stdin=BAD_CRC, status=2,
         stderr="  (stdin): " + CRC_MESSAGE + "qorv: Deleting output file 'out', if it exists.\n",
         after={"out": None}),
]


def write_error(binary):
    """A failing write is reported with the system's text and ends the run."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "a.qv").write_bytes(GOOD)
        with open("/dev/full", "wb") as full:
            status, _, err = run_program(binary, ["-dc", "a.qv", "a.qv"], directory, stdout=full)
    expected = f"  a.qv: qorv: Write error: {os.strerror(28)}\n"
    failures = [] if status == 1 else [f"status {status}, expected 1"]
    return failures + ([] if err == expected else [f"stderr {err!r}, expected {expected!r}"])


def limit_memory():
    limit = 256 << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def dictionary_too_large(binary):
    """The dictionary cannot be allocated: testing goes on, decompressing stops."""
    if os.environ.get("QORV_SANITIZED"):
        return []  # sanitizers reserve far more address space than the limit
    runs = [
        (["-t", "h.qv", "a.qv"], 1, "  h.qv: Not enough memory.\n", {"h.qv": HUGE_DICT}),
        (["-d", "h.qv", "a.qv"], 1,
         "  h.qv: Not enough memory.\nqorv: Deleting output file 'h', if it exists.\n",
         {"h": None, "h.qv": HUGE_DICT, "a": None}),
    ]
    failures = []
    for args, status, stderr, after in runs:
        with tmp_directory() as tmp:
            directory = Path(tmp)
            (directory / "h.qv").write_bytes(HUGE_DICT)
            (directory / "a.qv").write_bytes(GOOD)
            got, _, err = run_program(binary, args, directory, preexec_fn=limit_memory)
            if (got, err) != (status, stderr):
                failures.append(f"{args}: status {got}, stderr {err!r}")
            failures += check_files(directory, after)
    return failures


class Fifo_writer:
    """Writes `data` into a named pipe from a thread, as a slow producer would."""

    def __init__(self, path, data):
        os.mkfifo(path)
        self.thread = threading.Thread(target=self.write, args=(path, data))
        self.thread.start()

    @staticmethod
    def write(path, data):
        try:
            with open(path, "wb") as fifo:
                fifo.write(data)
        except BrokenPipeError:
            pass  # the reader refused the pipe and closed it

    def join(self):
        self.thread.join(timeout=30)


def fifo_input(binary):
    """A FIFO is read with --stdout or when testing, refused otherwise."""
    runs = [
        (["-d", "p"], 1, b"",
         "qorv: Input file 'p' is not a regular file,\n      and '--stdout' was not specified.\n"),
        (["-dc", "p"], 0, DATA, ""),
        (["-t", "p"], 0, b"", ""),
    ]
    failures = []
    for args, status, stdout, stderr in runs:
        with tmp_directory() as tmp:
            directory = Path(tmp)
            writer = Fifo_writer(directory / "p", GOOD)
            got = run_program(binary, args, directory)
            writer.join()
            if got != (status, stdout, stderr):
                failures.append(f"{args}: status {got[0]}, stderr {got[2]!r}")
            failures += check_files(directory, {"p.out": None})
    return failures


def terminal_input(binary):
    """Compressed data is never read from a terminal, and refusing it
    touches no output, not even one that --force would overwrite."""
    refusal = "qorv: (stdin): I won't read compressed data from a terminal.\n"
    old = b"must survive\n"
    runs = [
        (["-d"], 1, refusal, {}),
        (["-d", "-f", "-o", "out"], 1, refusal, {"out": old}),
        (["-d", "-o", "new"], 1, refusal, {"new": None}),
        (["-t", "-", "a.qv"], 1, refusal, {}),
        (["-tv", "-", "a.qv"], 1, "qorv: (stdin): I won't read compressed data from a terminal.\n"
                                  "  a.qv:    ok\n", {}),
    ]
    failures = []
    for args, status, stderr, after in runs:
        with tmp_directory() as tmp:
            directory = Path(tmp)
            (directory / "out").write_bytes(old)
            (directory / "a.qv").write_bytes(GOOD)
            master, slave = pty.openpty()
            try:
                got, _, err = run_program(binary, args, directory, stdin=slave)
            finally:
                os.close(slave)
                os.close(master)
            if (got, err) != (status, stderr):
                failures.append(f"{args}: status {got}, stderr {err!r}")
            failures += check_files(directory, after)
    return failures


CHECKS = [write_error, dictionary_too_large, fifo_input, terminal_input]
