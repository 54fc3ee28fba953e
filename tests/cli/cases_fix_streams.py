"""qorvfix's standard streams: a descriptor 0, 1 or 2 that is closed when
the program starts is not taken by a file it opens, and what does not reach
the reader of standard output fails the run."""
import os

from harness import Case, make_member, text_data

NO_SPACE = os.strerror(28)
DATA = text_data(30_000)
GOOD = make_member(DATA)


def close_descriptor(fd):
    return lambda: os.close(fd)


CASES = [
    Case("standard error closed, --output", ["-dv", "-o", "out"], stdin=GOOD,
         preexec=close_descriptor(2), after={"out": DATA}),
    Case("standard error closed, named input", ["-dvk", "a.qv"], files={"a.qv": GOOD},
         preexec=close_descriptor(2), after={"a": DATA}),
    Case("standard output closed", ["-dk", "a.qv"], files={"a.qv": GOOD},
         preexec=close_descriptor(1), after={"a": DATA}),
    Case("standard input closed", ["-dk", "a.qv"], files={"a.qv": GOOD},
         preexec=close_descriptor(0), after={"a": DATA}),
    *[Case(f"{' '.join(args)} to a full device", args, files={"a.qv": GOOD},
           stdout_path="/dev/full", status=1, stderr=f"qorvfix: Write error: {NO_SPACE}\n")
      for args in [["-l", "a.qv"], ["-h"], ["-V"], ["-vh"]]],
]
