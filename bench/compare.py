#!/usr/bin/env python3
"""qorv against xz on the benchmark set, side by side in one run.

    bench/compare.py [--runs N] [--levels 0,6,9] [--files a,b] [--record]
    bench/compare.py --scale
    bench/compare.py --same-work [--runs N] [--files a,b] [--record]

Builds the Release binaries into build-release, makes the benchmark set
(bench/make_set.sh) and, for every file, alternates qorv and `xz -T1` at each
level and for decompression (the short runs of decompression four times as
often). Each pair of runs gives a time ratio (qorv / xz); the table shows
the median of those, the compressed size ratio and both programs' peak
memory. --record appends the table to bench/RESULTS.md with the date and the
commit.

--scale compares the time per MB on 10 MB and on 100 MB slices of one kind
of data: the two should agree within noise.

--same-work sets both programs the same task, to tell the speed of the code
from the work that the level table asks for: qorv -9 -m 64 searches as deep
and as long as xz -9 (48 tree nodes, 64 bytes), and for decompression qorv
reads a member holding the LZMA stream of the independent encoder that also
wrote xz's file (tests/make_member.py), so both decode the same stream.
"""
import argparse
import datetime
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")
QORV = os.path.join(BUILD, "compressor", "qorv")
FILES = ["text.txt", "include.tar", "binaries.tar", "random.bin", "log.txt"]
# A decompression takes a fraction of a second, and on a shared machine the
# ratio of one pair moves by a tenth or more: it gets more pairs.
DECOMPRESSION_PAIRS = 4


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "qorv"], check=True,
                   stdout=subprocess.DEVNULL)


def run(command, source, sink):
    """Runs command with stdin from source and stdout to sink; returns
    (wall seconds, peak resident MiB). The peak comes from /usr/bin/time:
    a child forked from this script would count the script's own memory."""
    with tempfile.NamedTemporaryFile("r") as peak, open(source, "rb") as fin, open(sink, "wb") as fout:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command,
                                stdin=fin, stdout=fout).returncode
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit("%s failed with status %d" % (" ".join(command), status))
        return wall, int(peak.read().split()[-1]) / 1024.0


def side_by_side(ours, theirs, work, runs):
    """Alternates the two (command, input) pairs, swapping who goes first
    each round.
    Returns (median ratio of times, our output size, their output size,
    our peak MiB, their peak MiB)."""
    ratios, peaks = [], ([], [])
    ours_out, theirs_out = os.path.join(work, "ours"), os.path.join(work, "theirs")
    for i in range(runs):
        order = [(ours, ours_out, 0), (theirs, theirs_out, 1)]
        if i % 2:
            order.reverse()
        times = [0.0, 0.0]
        for (command, source), sink, k in order:
            times[k], peak = run(command, source, sink)
            peaks[k].append(peak)
        ratios.append(times[0] / times[1])
    return (statistics.median(ratios), os.path.getsize(ours_out), os.path.getsize(theirs_out),
            max(peaks[0]), max(peaks[1]))


def decompression_row(name, operation, original, ours_packed, theirs_packed, work, runs):
    """Times qorv -d on ours_packed against xz -d on theirs_packed; the
    table row, after checking that qorv gave back the original's size."""
    ratio, ours, _, our_peak, their_peak = side_by_side(
        ([QORV, "-d", "-c"], ours_packed), (["xz", "-d", "-T1", "-c"], theirs_packed), work,
        runs * DECOMPRESSION_PAIRS)
    if ours != os.path.getsize(original):
        sys.exit("qorv -d gave %d bytes for %s" % (ours, name))
    return (name, operation, os.path.getsize(ours_packed) / os.path.getsize(theirs_packed), ratio,
            our_peak, their_peak)


def compare(data, names, levels, runs):
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            path = os.path.join(data, name)
            for level in levels:
                ratio, ours, theirs, our_peak, their_peak = side_by_side(
                    ([QORV, "-%d" % level, "-c"], path), (["xz", "-%d" % level, "-T1", "-c"], path),
                    work, runs)
                rows.append((name, "-%d" % level, ours / theirs, ratio, our_peak, their_peak))
            # Decompression of what the default level wrote.
            ours_packed, theirs_packed = os.path.join(work, "packed.qv"), os.path.join(work, "packed.xz")
            run([QORV, "-6", "-c"], path, ours_packed)
            run(["xz", "-6", "-T1", "-c"], path, theirs_packed)
            rows.append(decompression_row(name, "-d", path, ours_packed, theirs_packed, work, runs))
    return rows


def same_work(data, names, runs):
    rows = []
    make_member = os.path.join(ROOT, "tests", "make_member.py")
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            path = os.path.join(data, name)
            ratio, ours, theirs, our_peak, their_peak = side_by_side(
                ([QORV, "-9", "-m", "64", "-c"], path), (["xz", "-9", "-T1", "-c"], path), work, runs)
            rows.append((name, "-9 -m 64 / -9", ours / theirs, ratio, our_peak, their_peak))
            ours_packed, theirs_packed = os.path.join(work, "packed.qv"), os.path.join(work, "packed.xz")
            subprocess.run([sys.executable, make_member, "--dict-size", str(8 << 20), ours_packed, path],
                           check=True)
            run(["xz", "-6", "-T1", "-c"], path, theirs_packed)
            rows.append(decompression_row(name, "-d, one stream", path, ours_packed, theirs_packed, work, runs))
    return rows


def table(rows, runs):
    lines = ["| file | operation | size qorv/xz | time qorv/xz (median of %d, -d of %d) | peak MiB qorv | peak MiB xz |"
             % (runs, runs * DECOMPRESSION_PAIRS), "|---|---|---|---|---|---|"]
    for name, op, size, ratio, our_peak, their_peak in rows:
        lines.append("| %s | %s | %.3f | %.2f | %.1f | %.1f |" % (name, op, size, ratio, our_peak, their_peak))
    return "\n".join(lines)


def word_stream(size, seed=3):
    """Text of uniform statistics: words drawn from a fixed vocabulary with
    Zipf-like weights, so any slice is the same kind of data as any other."""
    rng = random.Random(seed)
    vocabulary = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(1, 9)))
                  for _ in range(5000)]
    weights = [1.0 / (rank + 1) for rank in range(len(vocabulary))]
    out, length = [], 0
    while length < size:
        words = rng.choices(vocabulary, weights, k=100000)
        chunk = " ".join(words) + "\n"
        out.append(chunk)
        length += len(chunk)
    return "".join(out).encode()[:size]


def scale(runs):
    """Time per MB on 10 MB and 100 MB of the same kind of data, with xz's
    ratio beside ours: a binary-tree search gets slower per MB until its
    dictionary has filled, in both programs alike."""
    with tempfile.TemporaryDirectory() as work:
        data = word_stream(100 * 1000000)
        slices = {}
        for size in (10, 100):
            slices[size] = os.path.join(work, "%d.txt" % size)
            with open(slices[size], "wb") as f:
                f.write(data[:size * 1000000])
        print("| operation | qorv s/MB at 10 MB | at 100 MB | qorv ratio | xz ratio |\n|---|---|---|---|---|")
        for op in ("-0", "-6", "-9", "-d"):
            per_mb = {}
            for program in ("qorv", "xz"):
                command = [QORV] if program == "qorv" else ["xz", "-T1"]
                for size, path in slices.items():
                    source = path
                    if op == "-d":
                        source = path + "." + program
                        run(command + ["-6", "-c"], path, source)
                    times = [run(command + [op, "-c"], source, os.path.join(work, "out"))[0]
                             for _ in range(runs)]
                    per_mb[program, size] = statistics.median(times) / size
            print("| %s | %.4f | %.4f | %.2f | %.2f |" % (
                op, per_mb["qorv", 10], per_mb["qorv", 100], per_mb["qorv", 100] / per_mb["qorv", 10],
                per_mb["xz", 100] / per_mb["xz", 10]))


def main():
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("bench/compare.py needs /usr/bin/time (apt-get install time)")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--levels", default="0,6,9")
    parser.add_argument("--files", default=",".join(FILES))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--record", action="store_true", help="append the table to bench/RESULTS.md")
    parser.add_argument("--scale", action="store_true", help="check time per MB at 10 and 100 MB")
    parser.add_argument("--same-work", action="store_true",
                        help="both programs on the same search and the same stream")
    args = parser.parse_args()
    build()
    if args.scale:
        scale(args.runs)
        return
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), args.data], check=True)
    names = args.files.split(",")
    if args.same_work:
        rows = same_work(args.data, [n for n in names if n != "random.bin"], args.runs)
    else:
        rows = compare(args.data, names, [int(l) for l in args.levels.split(",")], args.runs)
    text = table(rows, args.runs)
    print(text)
    if args.record:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], check=True,
                                stdout=subprocess.PIPE, text=True).stdout.strip()
        with open(os.path.join(ROOT, "bench", "RESULTS.md"), "a") as out:
            mode = ", same work (--same-work)" if args.same_work else ""
            out.write("\n## %s, commit %s%s\n\n%s\n" % (datetime.date.today().isoformat(), commit, mode, text))


if __name__ == "__main__":
    main()
