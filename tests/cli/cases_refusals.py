"""Inputs and outputs the program refuses, and runs where one file fails."""
import os
import resource
import struct
import threading
import zlib

from harness import Case, make_member, text_data

DATA = text_data(50_000)
GOOD = make_member(DATA)
STORED_CRC = (zlib.crc32(DATA) ^ 0x00010000) & 0xFFFFFFFF
BAD_CRC = GOOD[:-20] + struct.pack("<I", STORED_CRC) + GOOD[-16:]
CRC_MESSAGE = f"CRC mismatch; stored {STORED_CRC:08X}, computed {zlib.crc32(DATA):08X}\n"
# A valid member whose header asks for a 512 MiB dictionary.
HUGE_DICT = GOOD[:5] + bytes([0x1D]) + GOOD[6:]
NO_ENTRY = os.strerror(2)
DELETING_B = "qorv: Deleting output file 'b', if it exists.\n"
OLD = b"must survive\n"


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


def limit_memory():
    limit = 256 << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def fifo(data):
    """A setup that makes the named pipe p, fed with `data` by a thread."""
    def write(path):
        try:
            with open(path, "wb") as pipe:
                pipe.write(data)
        except BrokenPipeError:
            pass  # the reader refused the pipe and closed it

    def setup(directory):
        os.mkfifo(directory / "p")
        threading.Thread(target=write, args=(directory / "p",), daemon=True).start()
    return setup


TERMINAL_REFUSAL = "qorv: (stdin): I won't read compressed data from a terminal.\n"

NO_SPACE = os.strerror(28)

CASES += [
    Case("write error", ["-dc", "a.qv", "a.qv"], files={"a.qv": GOOD}, stdout_path="/dev/full",
         stdout=None, status=1, stderr=f"  a.qv: qorv: Write error: {NO_SPACE}\n"),
    Case("write error while compressing", ["-c", "a", "b"], files={"a": DATA, "b": DATA},
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"  a: qorv: Write error: {NO_SPACE}\n", after={"a": DATA, "b": DATA}),
    Case("write error while compressing stdin", [], stdin=DATA, stdout_path="/dev/full",
         stdout=None, status=1, stderr=f"  (stdin): qorv: Write error: {NO_SPACE}\n"),
    # A FIFO is read with --stdout or when testing, refused otherwise.
    Case("fifo refused", ["-d", "p"], setup=fifo(GOOD), status=1,
         stderr="qorv: Input file 'p' is not a regular file,\n"
                "      and '--stdout' was not specified.\n",
         after={"p.out": None}),
    Case("fifo to stdout", ["-dc", "p"], setup=fifo(GOOD), stdout=DATA),
    Case("fifo tested", ["-t", "p"], setup=fifo(GOOD)),
    # Compressed data is never read from a terminal, and refusing it touches
    # no output, not even one that --force would overwrite.
    Case("terminal", ["-d"], terminal_stdin=True, status=1, stderr=TERMINAL_REFUSAL),
    Case("terminal with --force --output", ["-d", "-f", "-o", "out"], files={"out": OLD},
         terminal_stdin=True, status=1, stderr=TERMINAL_REFUSAL, after={"out": OLD}),
    Case("terminal with --output", ["-d", "-o", "new"], terminal_stdin=True, status=1,
         stderr=TERMINAL_REFUSAL, after={"new": None}),
    Case("terminal when testing, run goes on", ["-tv", "-", "a.qv"], files={"a.qv": GOOD},
         terminal_stdin=True, status=1, stderr=TERMINAL_REFUSAL + "  a.qv:    ok\n"),
]

# Sanitizers reserve far more address space than the limit allows.
if not os.environ.get("QORV_SANITIZED"):
    CASES += [
        Case("dictionary too large when testing", ["-t", "h.qv", "a.qv"],
             files={"h.qv": HUGE_DICT, "a.qv": GOOD}, preexec=limit_memory, status=1,
             stderr="  h.qv: Not enough memory.\n"),
        Case("dictionary too large when decompressing", ["-d", "h.qv", "a.qv"],
             files={"h.qv": HUGE_DICT, "a.qv": GOOD}, preexec=limit_memory, status=1,
             stderr="  h.qv: Not enough memory.\nqorv: Deleting output file 'h', if it exists.\n",
             after={"h": None, "h.qv": HUGE_DICT, "a": None, "a.qv": GOOD}),
        Case("dictionary too large when compressing", ["-s", "512MiB", "a", "b"],
             files={"a": DATA, "b": DATA}, preexec=limit_memory, status=1,
             stderr="  a: Not enough memory. Try a smaller dictionary size.\n"
                    "qorv: Deleting output file 'a.qv', if it exists.\n",
             after={"a": DATA, "a.qv": None, "b": DATA, "b.qv": None}),
    ]
