#!/usr/bin/env python3
"""Long searches of qorvfix with one thread and with many: -n 1 against -n N.

    bench/long_search.py [--threads N] [--pairs P] [--levels 6,9] [--work DIR]

Takes the members bench/repair.py makes (run it first) and changes the
byte 1 MB into each with xor 0x55, a change that decoding notices late, so
that the search tries hundreds of positions. Each operation (-R, -Z of the
same change, -Y over 200 positions there) runs with -n 1 and with -n N in
turn, P times; the table gives the median ratio of the wall times, pair by
pair, the peak memory of each, and whether every output (the repaired file,
the -vv lines) is the same.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QORVFIX = os.path.join(ROOT, "build-release", "recovery", "qorvfix")
CHANGE = 1_000_000


def run(args, threads, work):
    """(seconds, peak KB, what the user sees)."""
    output = os.path.join(work, "out.qv")
    if os.path.exists(output):
        os.remove(output)
    proc = subprocess.run(["/usr/bin/time", "-f", "%e %M", QORVFIX, "-n", str(threads), "-vv", *args],
                          cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds, peak = proc.stderr.strip().splitlines()[-1].split()
    repaired = open(output, "rb").read() if os.path.exists(output) else None
    return float(seconds), int(peak), (proc.returncode, proc.stdout, repaired)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--levels", default="6,9")
    parser.add_argument("--work", default=os.path.join(ROOT, "build-release", "repair-bench"))
    args = parser.parse_args()
    print("| level | operation | positions | -n 1 s | -n %d s | time ratio | peak MB -n 1 / -n %d |"
          " same output |" % (args.threads, args.threads))
    print("|---|---|---|---|---|---|---|---|")
    for level in map(int, args.levels.split(",")):
        name = "binaries.tar+include.tar.%d.qv" % level
        member = bytearray(open(os.path.join(args.work, name), "rb").read())
        with open(os.path.join(args.work, "intact.qv"), "wb") as f:
            f.write(member)
        member[CHANGE] ^= 0x55
        with open(os.path.join(args.work, "damaged.qv"), "wb") as f:
            f.write(member)
        operations = [("-R", ["-R", "-f", "-o", "out.qv", "damaged.qv"]),
                      ("-Z", ["-Z", "%d,f0x55" % CHANGE, "intact.qv"]),
                      ("-Y", ["-Y", "%d,200" % (CHANGE - 200), "intact.qv"])]
        for label, op in operations:
            ones, manys, same = [], [], True
            for _ in range(args.pairs):
                ones.append(run(op, 1, args.work))
                manys.append(run(op, args.threads, args.work))
                same = same and ones[-1][2] == manys[-1][2]
            lines = ones[-1][2][1]
            positions = len(re.findall(r"(?:Trying|Delays at) position", lines))
            ratios = [one[0] / many[0] for one, many in zip(ones, manys)]
            print("| -%d | %s | %d | %.2f | %.2f | %.1f | %.0f / %.0f | %s |" % (
                level, label, positions, statistics.median(o[0] for o in ones),
                statistics.median(m[0] for m in manys), statistics.median(ratios),
                max(o[1] for o in ones) / 1000, max(m[1] for m in manys) / 1000,
                "yes" if same else "NO"), flush=True)
            if not same:
                sys.exit(1)


if __name__ == "__main__":
    main()
