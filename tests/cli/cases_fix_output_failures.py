"""qorvfix -D and -d writing into a file or standard output that fails: a
full device, a file size limit, a signal part-way, an input that shrinks
while it is read. No partial output is left under its final name, the input
is unchanged, and the run ends with one clear message."""
import os
import signal
import subprocess
from pathlib import Path

from harness import (DICT_512_MIB, NO_SPACE, QUITTING, TOO_LARGE, Case, address_space_limit,
                     deleting, drain, file_size_limit, full_pipe, make_member, random_data,
                     text_data, tmp_directory, wait_until)

SMALL_DATA = text_data(20_000)
SMALL = make_member(SMALL_DATA)
MEDIUM_DATA = random_data(300_000)
MEDIUM = SMALL + make_member(MEDIUM_DATA)

LIMIT = file_size_limit(100_000)
FILES = {"m.qv": MEDIUM}

CASES = [
    Case("range to a full standard output", ["-D", "0", "m.qv"], files=FILES,
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"qorvfix: Write error: {NO_SPACE}\n", after=FILES),
    Case("decompression to a full standard output", ["-dc", "m.qv"], files=FILES,
         stdout_path="/dev/full", stdout=None, status=1,
         stderr=f"  m.qv: qorvfix: Write error: {NO_SPACE}\n", after=FILES),
    Case("range into a file past its size limit", ["-D", "0", "-o", "out", "m.qv"],
         files=FILES, preexec=LIMIT, status=1,
         stderr=f"qorvfix: Write error: {TOO_LARGE}\n" + deleting("out"),
         after={**FILES, "out": None}),
    Case("range within the size limit", ["-D", "10000,50000", "-o", "out", "m.qv"],
         files=FILES, preexec=LIMIT,
         after={**FILES, "out": (SMALL_DATA + MEDIUM_DATA)[10_000:60_000]}),
    Case("decompression into a file past its size limit", ["-d", "m.qv"], files=FILES,
         preexec=LIMIT, status=1,
         stderr=f"  m.qv: qorvfix: Write error: {TOO_LARGE}\n" + deleting("m"),
         after={**FILES, "m": None}),
]


limit_memory = address_space_limit(256 << 20)


def claiming_512_mib(member):
    """The member with a header that asks for a 512 MiB dictionary and a
    trailer that says its data are as large: a decoder needs all of it."""
    size = (512 << 20).to_bytes(8, "little")
    return member[:5] + bytes([DICT_512_MIB]) + member[6:-16] + size + member[-8:]


# A small member, then one that needs a 512 MiB dictionary.
HUGE_DICT = SMALL + claiming_512_mib(make_member(random_data(100_000, 5)))

# Sanitizers reserve far more address space than the limit allows.
if not os.environ.get("QORV_SANITIZED"):
    CASES += [
        Case("range decompression out of memory", ["-D", "19000-21000", "-o", "out", "h.qv"],
             files={"h.qv": HUGE_DICT}, preexec=limit_memory, status=1,
             stderr="qorvfix: Not enough memory.\n" + deleting("out"),
             after={"out": None, "h.qv": HUGE_DICT}),
        Case("range decompression out of memory, to stdout", ["-D", "19000-21000", "h.qv"],
             files={"h.qv": HUGE_DICT}, preexec=limit_memory, status=1, stdout=None,
             stderr="qorvfix: Not enough memory.\n"),
        # The trailer's data size is what the decoder needs, not the header's.
        Case("range decompression of a member whose header alone asks for 512 MiB",
             ["-D", "100-200", "h.qv"], preexec=limit_memory,
             files={"h.qv": SMALL[:5] + bytes([DICT_512_MIB]) + SMALL[6:]},
             stdout=SMALL_DATA[100:200]),
    ]

SIZE = 8 * (2 << 20)
LARGE = make_member(random_data(SIZE // 8)) * 8


def while_held(binary, args, output, action):
    """Runs qorvfix -v on large.qv with a full pipe as standard error, which
    holds it at its first message after `output` is created; calls
    action(directory, process), then lets the run go on. Returns (status,
    stderr, {name: contents}), or a failure text when the output never
    appeared."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "large.qv").write_bytes(LARGE)
        read_end, write_end, filled = full_pipe()
        proc = subprocess.Popen(["qorvfix", "-v"] + args, executable=binary, cwd=directory,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=write_end)
        os.close(write_end)
        appeared = wait_until((directory / output).exists, proc)
        if appeared:
            action(directory, proc)
        else:
            proc.kill()
        err = drain(read_end, filled)
        proc.wait()
        if not appeared:
            return f"{output} never appeared while the program ran (status {proc.returncode})"
        return proc.returncode, err, {p.name: p.read_bytes() for p in directory.iterdir()}


RUNS = {  # name -> (arguments, output, the first message after the output exists)
    "-D": (["-D", "0", "-o", "out", "large.qv"], "out",
           f"Decompressing range 0 B to {SIZE} B ({SIZE} of {SIZE} Bytes)\n"),
    "-d": (["-d", "large.qv"], "large", "  large.qv: "),
}


def signal_part_way(binary):
    failures = []
    for name, (args, output, first) in RUNS.items():
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            result = while_held(binary, args, output, lambda _, proc: proc.send_signal(sig))
            if isinstance(result, str):
                failures.append(f"{name} {sig.name}: {result}")
                continue
            status, err, files = result
            # The held message goes out first when the pipe is drained
            # before the signal is taken.
            expected = QUITTING + deleting(output)
            if status != 1 or err not in (expected, first + expected):
                failures.append(f"{name} {sig.name}: status {status}, stderr {err!r}")
            if files != {"large.qv": LARGE}:
                failures.append(f"{name} {sig.name}: files afterwards {sorted(files)}")
    return failures


def input_shrinks(binary):
    """Cut before the first member is decoded: the file's verdict, status
    2, the output deleted."""
    failures = []
    cut = 1 << 20
    for name, (args, output, first) in RUNS.items():
        result = while_held(binary, args, output, lambda d, _: os.truncate(d / "large.qv", cut))
        if isinstance(result, str):
            failures.append(f"{name}: {result}")
            continue
        status, err, files = result
        verdict = ("" if first.startswith("  ") else "  large.qv: ") + \
            "File ends unexpectedly at pos %d\n" % cut
        if status != 2 or err != first + verdict + deleting(output):
            failures.append(f"{name}: status {status}, stderr {err!r}")
        if files != {"large.qv": LARGE[:cut]}:
            failures.append(f"{name}: files afterwards {sorted(files)}")
    return failures


CHECKS = [signal_part_way, input_shrinks]
