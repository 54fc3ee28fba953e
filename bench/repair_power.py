#!/usr/bin/env python3
"""How many single-byte changes qorvfix -R puts right, by where they lie.

    bench/repair_power.py [--file binaries.tar] [--size 3000000] [--levels 0,6,9]
                          [--stream 100] [--header 10] [--trailer 10] [--seed 1]

Compresses the first --size bytes of one file of the benchmark set
(bench/make_set.sh) at each level into one member, then makes random
single-byte changes one at a time: --stream of them in the LZMA stream,
--header on header byte 5 (the dictionary size) and --trailer in the
20-byte trailer. Each damaged copy goes through qorvfix -R, timed. A repair
counts only when the copy decompresses to the original data.

Outcomes: repaired; unnoticed (the change decodes to the same data and
passes the test, so there is nothing to repair); refused by the index (a
trailer whose sizes no longer fit, so the member cannot be found);
not repaired (the search found no byte: for a stream byte, the damage lay
more than the search depth before the point where decoding failed).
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

REGIONS = ("header byte 5", "stream", "trailer")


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--file", default="binaries.tar")
    parser.add_argument("--size", type=int, default=3_000_000)
    parser.add_argument("--levels", default="0,6,9")
    parser.add_argument("--stream", type=int, default=100)
    parser.add_argument("--header", type=int, default=10)
    parser.add_argument("--trailer", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    args = parser.parse_args()
    qorvfix = build(ROOT, BUILD)
    qorv = os.path.join(BUILD, "compressor", "qorv")
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), args.data], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(args.data, args.file), "rb") as f:
        data = f.read(args.size)
    rng = random.Random(args.seed)
    print("| level | member bytes | where | changes | repaired | unnoticed | refused by the index |"
          " not repaired | median s | max s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for level in [int(l) for l in args.levels.split(",")]:
            member = run([qorv, "-%d" % level, "-c"], work, data).stdout
            positions = {
                "header byte 5": [5] * args.header,
                "stream": [rng.randrange(6, len(member) - 20) for _ in range(args.stream)],
                "trailer": [rng.randrange(len(member) - 20, len(member)) for _ in range(args.trailer)],
            }
            for region in REGIONS:
                counts, times = defaultdict(int), []
                for pos in positions[region]:
                    value = member[pos] ^ rng.randrange(1, 256)
                    damaged = member[:pos] + bytes([value]) + member[pos + 1:]
                    result, seconds = outcome(qorv, qorvfix, work, damaged, data)
                    counts[result] += 1
                    times.append(seconds)
                print("| -%d | %d | %s | %d | %d | %d | %d | %d%s | %.2f | %.2f |" % (
                    level, len(member), region, len(times), counts["repaired"], counts["unnoticed"],
                    counts["refused by the index"], counts["not repaired"],
                    ", %d WRONG" % counts["WRONG"] if counts["WRONG"] else "",
                    statistics.median(times), max(times)), flush=True)


if __name__ == "__main__":
    main()
