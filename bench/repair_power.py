#!/usr/bin/env python3
"""How many single-byte changes qorvfix -R puts right, by where they lie.

    bench/repair_power.py [--file binaries.tar] [--size 3000000] [--levels 0,6,9]
                          [--members 1,3] [--stream 100] [--frame 10] [--seed 1]
                          [--qorvfix PATH]

Compresses the first --size bytes of one file of the benchmark set
(bench/make_set.sh) at each level, into one member and into several (the
data cut into equal parts, each compressed on its own and the members
joined), then makes random single-byte changes one at a time in a member
chosen at random: --stream of them in the LZMA stream and --frame in each
region of its frame (header bytes 0-4, the magic and version; header byte
5, the dictionary size; and each field of the trailer: CRC, data size,
member size). Each damaged copy goes through qorvfix -R (the one built
here, or --qorvfix, such as an older build), timed. A repair counts only
when the copy decompresses to the original data.

Outcomes: repaired; unnoticed (the change decodes to the same data and
passes the test, so there is nothing to repair); refused by the index (a
verdict on the file as a whole, before any member is tested: the header
or trailer that leads to a member no longer fits); not repaired (the
search found no byte: for a stream byte, the damage lay more than the
search depth before the point where decoding failed).
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time
from collections import defaultdict

from repair import BUILD, ROOT, build

# Region -> (first, end) offsets in a member of `size` bytes.
REGIONS = {
    "header bytes 0-4": lambda size: (0, 5),
    "header byte 5": lambda size: (5, 6),
    "stream": lambda size: (6, size - 20),
    "trailer CRC": lambda size: (size - 20, size - 16),
    "trailer data size": lambda size: (size - 16, size - 8),
    "trailer member size": lambda size: (size - 8, size),
}


def run(command, cwd, stdin=None):
    return subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def outcome(qorv, qorvfix, work, damaged, data):
    """(outcome, seconds) of one repair."""
    with open(os.path.join(work, "f.qv"), "wb") as f:
        f.write(damaged)
    fixed = os.path.join(work, "f_fixed.qv")
    if os.path.exists(fixed):
        os.remove(fixed)
    start = time.perf_counter()
    result = run([qorvfix, "-R", "-v", "f.qv"], work)
    seconds = time.perf_counter() - start
    if result.returncode == 0 and not os.path.exists(fixed):
        tested = run([qorv, "-dc"], work, damaged)
        return ("unnoticed" if tested.returncode == 0 and tested.stdout == data else "WRONG"), seconds
    if result.returncode == 0:
        with open(fixed, "rb") as f:
            decoded = run([qorv, "-dc"], work, f.read())
        return ("repaired" if decoded.returncode == 0 and decoded.stdout == data else "WRONG"), seconds
    if b"f.qv: " in result.stderr:  # a verdict on the file as a whole: the index
        return "refused by the index", seconds
    return "not repaired", seconds


def members_of(qorv, work, data, level, count):
    """The members of `data` cut into `count` parts, each compressed alone."""
    part = -(-len(data) // count)
    return [run([qorv, "-%d" % level, "-c"], work, data[i:i + part]).stdout
            for i in range(0, len(data), part)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--file", default="binaries.tar")
    parser.add_argument("--size", type=int, default=3_000_000)
    parser.add_argument("--levels", default="0,6,9")
    parser.add_argument("--members", default="1,3")
    parser.add_argument("--stream", type=int, default=100)
    parser.add_argument("--frame", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--qorvfix", help="the qorvfix to measure instead of the one built here")
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    args = parser.parse_args()
    qorvfix = build(ROOT, BUILD)
    qorv = os.path.join(BUILD, "compressor", "qorv")
    if args.qorvfix:
        qorvfix = os.path.abspath(args.qorvfix)
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), args.data], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(args.data, args.file), "rb") as f:
        data = f.read(args.size)
    rng = random.Random(args.seed)
    print("| level | members | file bytes | where | changes | repaired | unnoticed |"
          " refused by the index | not repaired | median s | max s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for level in [int(l) for l in args.levels.split(",")]:
            for count in [int(m) for m in args.members.split(",")]:
                members = members_of(qorv, work, data, level, count)
                file = b"".join(members)
                starts = [sum(len(m) for m in members[:i]) for i in range(len(members))]
                for region, bounds in REGIONS.items():
                    counts, times = defaultdict(int), []
                    for _ in range(args.stream if region == "stream" else args.frame):
                        which = rng.randrange(len(members))
                        first, end = bounds(len(members[which]))
                        pos = starts[which] + rng.randrange(first, end)
                        value = file[pos] ^ rng.randrange(1, 256)
                        damaged = file[:pos] + bytes([value]) + file[pos + 1:]
                        result, seconds = outcome(qorv, qorvfix, work, damaged, data)
                        counts[result] += 1
                        times.append(seconds)
                    if not times:
                        continue
                    print("| -%d | %d | %d | %s | %d | %d | %d | %d | %d%s | %.2f | %.2f |" % (
                        level, len(members), len(file), region, len(times), counts["repaired"],
                        counts["unnoticed"], counts["refused by the index"], counts["not repaired"],
                        ", %d WRONG" % counts["WRONG"] if counts["WRONG"] else "",
                        statistics.median(times), max(times)), flush=True)


if __name__ == "__main__":
    main()
