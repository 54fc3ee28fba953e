"""Compression on several threads (-n): the input cut into blocks of the
data size (-B), each coded into members on its own. The bytes depend only
on the input and the size options, never on the number of threads; every
other option keeps its meaning; failures and signals leave nothing behind.
"""
import os
import re
import resource
import signal
from pathlib import Path

from harness import (STDOUT, Case, decompression_failures, random_data, run_program, text_data,
                     tmp_directory)
from cases_failures import (LIMIT, NO_SPACE, TOO_LARGE, UNCOMPRESSED, deleting,
                            interrupt_while_reading)

TEXT = text_data(200_000)
MIXED = text_data(70_000, seed=3) + random_data(90_000, seed=4) + text_data(60_000, seed=5)
BLOCK = 32768
SMALL_DICT = ["-s", "64KiB"]
SUMMARY = r"[ \d.]+:1, [ \d.]+% ratio, [ \d.-]+% saved, \d+ in, \d+ out\.\n"
MEMBER_LINE = re.compile(r"^ +\d+ +(\d+) +(\d+) +(\d+) +(\d+)$", re.M)


def members(binary, compressed):
    """(data size, member size) of each member, as qorv -lvv lists them."""
    with tmp_directory() as tmp:
        (Path(tmp) / "f.qv").write_bytes(compressed)
        _, out, _ = run_program(binary, ["-lvv", "f.qv"], tmp)
    return [(int(m[2]), int(m[4])) for m in MEMBER_LINE.finditer(out.decode())]


def compressed(binary, args, data):
    with tmp_directory() as tmp:
        status, out, err = run_program(binary, args + ["-c"], tmp, data)
    return out if status == 0 and err == "" else None


# (name, options besides -n, data, largest member or None, block data size)
SETTINGS = [
    ("normal encoder, small dictionary", SMALL_DICT + ["-B", str(BLOCK)], TEXT, None, BLOCK),
    ("fast encoder", ["-0", "-B", "100KiB"], MIXED, None, 102400),
    ("level 9 with a longer block than dictionary", ["-9", "-s", "64KiB", "-B", "150000"], MIXED,
     None, 150000),
    ("member size limit inside blocks", SMALL_DICT + ["-B", "200000", "-b", "100000"],
     random_data(250_000, seed=6), 100_000, 200000),
    ("match length limit", ["-m", "5", "-s", "4KiB", "-B", "50000"], TEXT, None, 50000),
    ("input a whole number of blocks", SMALL_DICT + ["-B", "40000"], TEXT, None, 40000),
]


def same_bytes_for_any_thread_count(binary):
    """-n 2, 7 and 0, and -n 1 with -B, give the same bytes; they decode to
    the input; each member holds one block, or with -b a block is cut into
    several members within the limit, ending at every block boundary."""
    failures = []
    for name, args, data, largest, block in SETTINGS:
        outputs = {n: compressed(binary, args + ["-n", n], data) for n in ("1", "2", "7", "0")}
        if None in outputs.values() or len(set(outputs.values())) != 1:
            failures.append(f"{name}: outputs differ by thread count or a run failed")
            continue
        out = outputs["2"]
        failures += [f"{name}: {f}" for f in decompression_failures(binary, out, data)]
        listed = members(binary, out)
        sizes = [d for d, _ in listed]
        if largest is None and sizes != [block] * (len(data) // block) + [len(data) % block] * (
                len(data) % block != 0):
            failures.append(f"{name}: member data sizes {sizes}, block {block}")
        if largest is not None:
            if max(m for _, m in listed) > largest:
                failures.append(f"{name}: a member larger than {largest}")
            if len(listed) <= -(-len(data) // block):
                failures.append(f"{name}: the limit cut no block: {listed}")
            ends, position = set(), 0
            for d, _ in listed:
                position += d
                ends.add(position)
            if not {min(b, len(data)) for b in range(block, len(data) + block, block)} <= ends:
                failures.append(f"{name}: a member crosses a block boundary: {sizes}")
    return failures


def one_block_is_the_single_threaded_output(binary):
    """An input no longer than a block gives the bytes of one thread."""
    failures = []
    for name, data in [("empty", b""), ("one byte", b"x"), ("text", TEXT)]:
        for level in ("-0", "-6"):
            single = compressed(binary, [level], data)
            threaded = compressed(binary, [level, "-n", "4"], data)
            if single is None or single != threaded:
                failures.append(f"{name} {level}: -n 4 differs from one thread")
    return failures


def default_block_follows_the_dictionary(binary):
    """Without -B a block is two dictionaries, at least 2 MiB."""
    data = text_data(5_000_000)
    failures = []
    for args, block in [(["-0"], 2 << 20), (["-1", "-s", "2MiB"], 4 << 20)]:
        out = compressed(binary, args + ["-n", "3"], data)
        sizes = [d for d, _ in members(binary, out)] if out is not None else []
        expected = [block] * (len(data) // block) + [len(data) % block]
        if sizes != expected:
            failures.append(f"{' '.join(args)}: member data sizes {sizes}, expected {expected}")
    return failures


def volumes_in_order_within_the_limit(binary):
    """Volumes hold whole members, none over the limit, numbered in order,
    the same for any thread count; together they decode to the input."""
    data = random_data(400_000, seed=9)
    args = ["-0", "-B", "64KiB", "-S", "100000", "big"]
    results = []
    for n in ("2", "5"):
        with tmp_directory() as tmp:
            directory = Path(tmp)
            (directory / "big").write_bytes(data)
            status, _, err = run_program(binary, ["-n", n] + args, directory)
            volumes = sorted(directory.glob("big?????.qv"))
            results.append((status, err, [p.name for p in volumes], [p.read_bytes() for p in volumes]))
    failures = []
    status, err, names, contents = results[0]
    if status != 0 or err:
        return [f"status {status}, stderr {err!r}"]
    if results[1] != results[0]:
        failures.append("-n 2 and -n 5 give other volumes")
    if names != [f"big{i:05d}.qv" for i in range(1, len(names) + 1)] or len(names) < 5:
        failures.append(f"volumes {names}")
    if any(len(c) > 100_000 for c in contents):
        failures.append(f"volume sizes {[len(c) for c in contents]} over the limit")
    failures += decompression_failures(binary, b"".join(contents), data)
    return failures


THREADS = ["-n", "3", "-B", "20000"] + SMALL_DICT

CASES = [
    Case("several files, inputs removed", THREADS + ["a", "b"], files={"a": TEXT, "b": MIXED},
         after={"a": None, "b": None}, compressed={"a.qv": TEXT, "b.qv": MIXED}),
    Case("keep, and an empty file", THREADS + ["-k", "a", "e"], files={"a": TEXT, "e": b""},
         after={"a": TEXT, "e": b""}, compressed={"a.qv": TEXT, "e.qv": b""}),
    Case("force replaces an output", THREADS + ["-f", "a"], files={"a": TEXT, "a.qv": b"old"},
         after={"a": None}, compressed={"a.qv": TEXT}),
    Case("existing output refused without force", THREADS + ["a"],
         files={"a": TEXT, "a.qv": b"old"}, status=1,
         stderr="qorv: Output file 'a.qv' already exists, skipping.\n",
         after={"a": TEXT, "a.qv": b"old"}),
    Case("recompress a compressed name", THREADS + ["-F", "a.qv"], files={"a.qv": TEXT},
         after={"a.qv": None}, compressed={"a.qv.qv": TEXT}),
    Case("standard input to standard output", THREADS, stdin=MIXED, stdout=None,
         compressed={STDOUT: MIXED}),
    Case("standard input to --output", THREADS + ["-o", "out"], stdin=TEXT,
         compressed={"out.qv": TEXT}),
    Case("to stdout keeps the inputs", THREADS + ["-c", "a", "b"], files={"a": TEXT, "b": MIXED},
         stdout=None, after={"a": TEXT, "b": MIXED}, compressed={STDOUT: TEXT + MIXED}),
    Case("summary at -v", THREADS + ["-v", "a"], files={"a": TEXT},
         stderr=re.compile(r"  a: " + SUMMARY), compressed={"a.qv": TEXT}),
    Case("every processor", ["-n", "0", "-B", "20000"] + SMALL_DICT + ["a"], files={"a": TEXT},
         compressed={"a.qv": TEXT}),
    # Failures: one message, status 1, no output left, the input kept.
    Case("full device", THREADS + ["-c", "a"], files={"a": MIXED}, stdout_path="/dev/full",
         stdout=None, status=1, stderr=f"  a: qorv: Write error: {NO_SPACE}\n", after={"a": MIXED}),
    Case("file size limit, the run ends there", THREADS + ["-0", "a", "big", "b"],
         files={"a": TEXT, "big": random_data(300_000), "b": TEXT}, preexec=LIMIT, status=1,
         stderr=f"  big: qorv: Write error: {TOO_LARGE}\n" + deleting("big.qv"),
         after={"a": None, "big": random_data(300_000), "big.qv": None, "b": TEXT,
                "b.qv": None}, compressed={"a.qv": TEXT}),

]


def limit_memory():
    limit = 256 << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


# Sanitizers reserve far more address space than the limit allows.
if not os.environ.get("QORV_SANITIZED"):
    CASES += [
        Case("no memory for the encoders", ["-n", "2", "-s", "512MiB", "a", "b"],
             files={"a": TEXT, "b": TEXT}, preexec=limit_memory, status=1,
             stderr="  a: Not enough memory. Try a smaller dictionary size.\n" + deleting("a.qv"),
             after={"a": TEXT, "a.qv": None, "b": TEXT, "b.qv": None}),
    ]


def read_error(binary):
    """Standard input a directory, which the main thread fails to read, or a
    regular file open only for writing, which the workers fail to read: one
    message, status 1, no output left."""
    failures = []
    for name, opened, error in [("directory", lambda tmp: os.open(tmp, os.O_RDONLY), 21),
                                ("write-only file", lambda tmp: os.open(
                                    Path(tmp) / "in", os.O_WRONLY | os.O_CREAT), 9)]:
        with tmp_directory() as tmp:
            (Path(tmp) / "in").write_bytes(TEXT)
            fd = opened(tmp)
            try:
                status, _, err = run_program(binary, THREADS + ["-o", "out"], tmp, fd)
            finally:
                os.close(fd)
            expected = f"  (stdin): qorv: Read error: {os.strerror(error)}\n" + deleting("out.qv")
            if status != 1:
                failures.append(f"{name}: status {status}, expected 1")
            if err != expected:
                failures.append(f"{name}: stderr {err!r}, expected {expected!r}")
            if (Path(tmp) / "out.qv").exists():
                failures.append(f"{name}: out.qv was left behind")
    return failures


def standard_input_left_at_its_end(binary):
    """A regular file as standard input is compressed from where it stands
    and left at its end, as reading it would leave it."""
    with tmp_directory() as tmp:
        (Path(tmp) / "in").write_bytes(MIXED)
        fd = os.open(Path(tmp) / "in", os.O_RDONLY)
        try:
            os.lseek(fd, 1000, os.SEEK_SET)
            status, out, err = run_program(binary, THREADS + ["-c"], tmp, fd)
            offset = os.lseek(fd, 0, os.SEEK_CUR)
        finally:
            os.close(fd)
    failures = []
    if status != 0 or err != "":
        failures.append(f"status {status}, {err!r}")
    failures += decompression_failures(binary, out, MIXED[1000:])
    if offset != len(MIXED):
        failures.append(f"standard input left at {offset}, expected {len(MIXED)}")
    return failures


def signals_part_way(binary):
    """A signal while blocks are coded and more input is awaited deletes the
    output; a volume run keeps its finished volumes."""
    runs = {
        "blocks written": (["-n", "3", "-B", "64KiB", "-0", "-o", "out"], None),
        "slow blocks coding": (["-n", "4", "-B", "200000", "-9", "-s", "64KiB", "-o", "out"],
                               None),
        "volumes written": (["-n", "3", "-B", "64KiB", "-0", "-S", "100000", "-o", "out"],
                            "out?????.qv"),
    }
    failures = []
    for point, (args, volumes) in runs.items():
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            failures += [f"{point}, {sig.name}: {f}" for f in
                         interrupt_while_reading(binary, args, UNCOMPRESSED, sig, "out.qv",
                                                 volumes)]
    return failures


def recovery_reads_the_blocks(binary):
    """qorvfix lists a member per block, decompresses a range across blocks,
    and repairs a damaged byte in one."""
    qorvfix = Path(binary).parent.parent / "recovery" / "qorvfix"
    data = text_data(100_000)
    good = compressed(binary, SMALL_DICT + ["-n", "2", "-B", "25000"], data)
    if good is None:
        return ["compression failed"]
    failures = []
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(good)
        status, out, _ = run_program(qorvfix, ["-lv", "f.qv"], directory)
        if status != 0 or not re.search(rb"\s4\s+0\s+100000\s", out):
            failures.append(f"qorvfix -l: status {status}, {out!r}")
        status, out, _ = run_program(qorvfix, ["-D", "20000-60000", "f.qv"], directory)
        if status != 0 or out != data[20000:60000]:
            failures.append(f"qorvfix -D across blocks: status {status}, {len(out)} bytes")
        damaged = bytearray(good)
        damaged[len(good) // 2] ^= 0x10
        (directory / "d.qv").write_bytes(bytes(damaged))
        status, _, err = run_program(qorvfix, ["-R", "d.qv"], directory)
        repaired = directory / "d_fixed.qv"
        if status != 0 or not repaired.exists() or repaired.read_bytes() != good:
            failures.append(f"qorvfix -R: status {status}, {err!r}")
    return failures


CHECKS = [same_bytes_for_any_thread_count, one_block_is_the_single_threaded_output,
          default_block_follows_the_dictionary, volumes_in_order_within_the_limit,
          read_error, standard_input_left_at_its_end, signals_part_way, recovery_reads_the_blocks]
