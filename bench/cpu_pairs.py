#!/usr/bin/env python3
"""Processor time of two decompressors, in pairs on one processor.

    bench/cpu_pairs.py [--runs N] [--cpu C] [--files a,b] [--data DIR]
                       [--qorv PATH] [--against xz|PATH]

For every file of the benchmark set (bench/make_set.sh), packs it with
`qorv -6` and `xz -6 -T1`, then alternates `qorv -d` with `xz -d -T1` (or,
given a path, with that other qorv build on the same packed file), both
pinned by taskset to processor C and writing to /dev/null, swapping who
goes first each round. Each pair gives the ratio of the two runs' processor
time (user + system, from the child's own resource usage), and the table
shows the median, the lowest and the highest ratio. Pinning and pairing
keep the ratio steady on a shared machine, where a single time is not.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QORV = os.path.join(ROOT, "build-release", "compressor", "qorv")


def cpu_seconds(command, source, cpu):
    """Runs command pinned to cpu with stdin from source; returns its user +
    system time."""
    with open(source, "rb") as fin, open(os.devnull, "wb") as fout:
        child = subprocess.Popen(["taskset", "-c", str(cpu)] + command, stdin=fin, stdout=fout)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("%s failed with status %d" % (" ".join(command), status))
    return usage.ru_utime + usage.ru_stime


def pairs(ours, theirs, cpu, runs):
    ratios = []
    for i in range(runs):
        order = [(ours, 0), (theirs, 1)]
        if i % 2:
            order.reverse()
        times = [0.0, 0.0]
        for (command, source), k in order:
            times[k] = cpu_seconds(command, source, cpu)
        ratios.append(times[0] / times[1])
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    parser.add_argument("--files", default="text.txt,include.tar,binaries.tar")
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--qorv", default=QORV)
    parser.add_argument("--against", default="xz", help="xz, or the path of another qorv")
    args = parser.parse_args()
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), args.data], check=True,
                   stdout=subprocess.DEVNULL)
    against_xz = args.against == "xz"
    print("| file | -d: qorv / %s, processor time | lowest | highest | pairs |\n|---|---|---|---|---|"
          % ("xz -T1" if against_xz else args.against))
    with tempfile.TemporaryDirectory() as work:
        for name in args.files.split(","):
            path = os.path.join(args.data, name)
            ours_packed, theirs_packed = os.path.join(work, "packed.qv"), os.path.join(work, "packed.xz")
            with open(path, "rb") as fin, open(ours_packed, "wb") as fout:
                subprocess.run([args.qorv, "-6", "-c"], stdin=fin, stdout=fout, check=True)
            if against_xz:
                with open(path, "rb") as fin, open(theirs_packed, "wb") as fout:
                    subprocess.run(["xz", "-6", "-T1", "-c"], stdin=fin, stdout=fout, check=True)
                theirs = (["xz", "-d", "-T1", "-c"], theirs_packed)
            else:
                theirs = ([args.against, "-d", "-c"], ours_packed)
            ratios = pairs(([args.qorv, "-d", "-c"], ours_packed), theirs, args.cpu, args.runs)
            print("| %s | %.3f | %.3f | %.3f | %d |" % (name, statistics.median(ratios), min(ratios),
                                                     max(ratios), len(ratios)), flush=True)


if __name__ == "__main__":
    main()
