#!/usr/bin/env python3
"""Runs qorvfix --merge over small copies of qorv files damaged at random.

    merge_driver.py QORVFIX QORV [--seconds S | --cases N] [--seed K]

Each case takes a small file (one or several members, sometimes trailing
data), makes two or three copies of it and damages each in a few places
anywhere (headers and trailers too) with zeros, random bytes or inverted
bytes; now and then a copy is cut short or given an extra byte, or two
copies are the same. The damage is kept small enough that any search of
variations ends within seconds. Every run must end with status 0, 1 or 2
within the deadline, leave the copies as they were, leave an output only
when it succeeded, and that output must test good; a success without an
output must name an intact copy. A failing case is printed with its seed,
from which --seed K --cases 1 runs it again.
"""
import argparse
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEADLINE = 120  # seconds per run, generous for sanitizer builds


def text(rng, size):
    words = [b"member", b"trailer", b"header", b"copy", b"merge", b"the", b"of", b"a"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.randrange(9) == 0 else b" ")
    return bytes(out[:size])


def compressed(qorv, data, level):
    return subprocess.run([qorv, "-c", f"-{level}"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def original_file(rng, qorv):
    members = b"".join(compressed(qorv, text(rng, rng.randrange(0, 6000)),
                                  rng.choice([0, 1, 6, 9]))
                       for _ in range(rng.choice([1, 1, 2, 3])))
    tail = rng.choice([b"", b"", b"trailing data", b"QOR", bytes(rng.randrange(1, 40))])
    return members + tail


def damage(rng, file, count):
    out = bytearray(file)
    for _ in range(count):
        size = rng.randrange(1, 65)
        pos = rng.randrange(len(out))
        kind = rng.randrange(3)
        for p in range(pos, min(pos + size, len(out))):
            out[p] = 0 if kind == 0 else out[p] ^ 0xFF if kind == 1 else rng.randrange(256)
    return bytes(out)


def make_copies(rng, file):
    count = rng.choice([2, 2, 3])
    # Three copies with more damage could need millions of variations.
    most = 4 if count == 2 else 2
    copies = [damage(rng, file, rng.randrange(0, most + 1)) for _ in range(count)]
    oddity = rng.randrange(20)
    if oddity == 0:
        copies[1] = copies[0]
    elif oddity == 1:
        copies[-1] = copies[-1][:-1]
    elif oddity == 2:
        copies[-1] += b"x"
    return copies


def tests_good(qorvfix, path):
    """Merge takes tails with two or three magic bytes in place for trailing
    data, and so does this test."""
    return subprocess.run([qorvfix, "-tq", "--loose-trailing", str(path)]).returncode == 0


def run_case(qorvfix, qorv, seed):
    """The exit status and the failures of the case made from `seed`."""
    rng = random.Random(seed)
    file = original_file(rng, qorv)
    copies = make_copies(rng, file)
    names = [f"c{i}.qv" for i in range(len(copies))]
    args = ["-m", rng.choice(["-q", "-v", "-vv", "-vvv"])] + names
    if rng.randrange(10) == 0:
        args.append(names[0])
    with tempfile.TemporaryDirectory(prefix="qorv_merge_driver_") as tmp:
        directory = Path(tmp)
        for name, copy in zip(names, copies):
            (directory / name).write_bytes(copy)
        (directory / "original.qv").write_bytes(file)
        try:
            proc = subprocess.run([qorvfix] + args, cwd=directory, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            return None, [f"no end within {DEADLINE} s"]
        failures = []
        status = proc.returncode
        if status not in (0, 1, 2):
            failures.append(f"status {status}: {proc.stderr[-300:]!r}")
        for name, copy in zip(names, copies):
            if (directory / name).read_bytes() != copy:
                failures.append(f"{name} changed")
        output = directory / "c0_fixed.qv"
        if output.exists() and status != 0:
            failures.append(f"output left after status {status}")
        # A success on copies of a file that does not test good itself (a
        # tail like a truncated member) promises nothing more.
        if status == 0 and tests_good(qorvfix, directory / "original.qv"):
            if output.exists() and not tests_good(qorvfix, output):
                failures.append("the merged output does not test good")
            if not output.exists() and not any(tests_good(qorvfix, directory / n) for n in names):
                failures.append("success without output, and no copy is intact")
        return status, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qorvfix")
    parser.add_argument("qorv")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--cases", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    args.qorvfix, args.qorv = str(Path(args.qorvfix).resolve()), str(Path(args.qorv).resolve())
    end = time.monotonic() + args.seconds if args.seconds else None
    failed = cases = 0
    statuses = {}
    seed = args.seed
    while (time.monotonic() < end) if end else cases < args.cases:
        status, failures = run_case(args.qorvfix, args.qorv, seed)
        statuses[status] = statuses.get(status, 0) + 1
        if failures:
            failed += 1
            print(f"FAIL seed {seed}: " + "; ".join(failures))
        cases += 1
        seed += 1
    ends = ", ".join(f"{count} with status {status}"
                     for status, count in sorted(statuses.items(), key=str))
    print(f"merge driver: {cases} cases ({ends}), {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
