#!/usr/bin/env python3
"""The cost of qorvfix --merge on damaged copies of a large member.

    bench/merge.py [--files text.txt,random.bin] [--areas 2,8,16] [--copies 2,3] [--runs N]
                   [--threads 1,15]

Builds the Release binaries into build-release and makes the benchmark set
(bench/make_set.sh). For each file, its first 10 MB compressed with qorv -6
(one member) is copied two or three times, and each copy is damaged in some
of N stretches of 64 bytes spread over the member (stretch k intact only in
copy k mod copies, random bytes in the others). Each merge
must give the original back; the table shows the variations tried (the
"Trying variation" lines at -vv), the median wall time of the merge, the
time per variation, and the time of one test of the whole intact member,
which is what a variation that decodes to the end costs. With --threads A,B each merge
runs at -n A and -n B in turn, runs times, and must give the same output and
messages at both; the table then shows the median time at A and the median of
the pairwise ratios time A / time B.
"""
import argparse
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
QORVFIX = os.path.join(BUILD, "recovery", "qorvfix")
DATA = os.path.join(ROOT, "bench", "data")
SLICE = 10_000_000
STRETCH = 64


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "qorv", "qorvfix"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(ROOT, "bench", "make_set.sh"), DATA], check=True,
                   stdout=subprocess.DEVNULL)


def compressed_slice(name, *options):
    with open(os.path.join(DATA, name), "rb") as f:
        data = f.read(SLICE)
    return subprocess.run([QORV, "-6", "-c", *options], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def damaged_copies(original, areas, copies):
    """The copies, stretch k intact only in copy k mod copies and holding
    other random bytes in each of the others. The stretches lie evenly over
    the member's stream, each moved a little at random."""
    rng = random.Random(areas * 10 + copies)
    out = [bytearray(original) for _ in range(copies)]
    first, last = 1000, len(original) - 1000
    step = (last - first) // areas
    for k in range(areas):
        pos = first + k * step + rng.randrange(step - STRETCH)
        for c in range(copies):
            if c != k % copies:
                out[c][pos:pos + STRETCH] = rng.randbytes(STRETCH)
    return [bytes(c) for c in out]


def timed(command, cwd, timeout=None):
    start = time.perf_counter()
    proc = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
    return time.perf_counter() - start, proc


def merge_figures(original, areas, copies, runs, tmp, threads=()):
    names = []
    for i, copy in enumerate(damaged_copies(original, areas, copies)):
        names.append(f"copy{i}.qv")
        with open(os.path.join(tmp, names[-1]), "wb") as f:
            f.write(copy)
    times, ratios, variations = [], [], None
    for _ in range(runs):
        pair, outputs = [], set()
        for count in threads or (None,):
            if os.path.exists(os.path.join(tmp, "out.qv")):
                os.remove(os.path.join(tmp, "out.qv"))
            option = ["-n", count] if count else []
            seconds, proc = timed([QORVFIX, "-m", "-vv", *option, "-o", "out.qv"] + names, tmp)
            with open(os.path.join(tmp, "out.qv"), "rb") as f:
                merged = f.read()
            if proc.returncode != 0 or merged != original:
                sys.exit(f"merge of {copies} copies with {areas} areas failed: status "
                         f"{proc.returncode}, {proc.stderr.decode(errors='replace')}")
            outputs.add((proc.stdout, proc.stderr))
            pair.append(seconds)
            variations = proc.stdout.count(b"Trying variation")
        if len(outputs) != 1:
            sys.exit(f"merge of {copies} copies with {areas} areas: messages differ between -n "
                     f"{' and -n '.join(threads)}")
        times.append(pair[0])
        ratios.append(pair[0] / pair[-1])
    return variations, statistics.median(times), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", default="text.txt,random.bin")
    parser.add_argument("--areas", default="2,8,16")
    parser.add_argument("--copies", default="2,3")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", help="two thread counts to compare, e.g. 1,15")
    args = parser.parse_args()
    threads = tuple(args.threads.split(",")) if args.threads else ()
    if threads and len(threads) != 2:
        sys.exit("--threads takes two counts")
    build()
    ratio_column = f" -n {threads[0]} / -n {threads[1]} |" if threads else ""
    print("| file | qorv -6 size | copies | damaged areas | variations tried | merge s"
          f" | s per variation | test of the member s |{ratio_column}")
    print("|---|---|---|---|---|---|---|---|" + ("---|" if threads else ""))
    for name in args.files.split(","):
        original = compressed_slice(name)
        with tempfile.TemporaryDirectory(prefix="qorv_merge_bench_") as tmp:
            with open(os.path.join(tmp, "original.qv"), "wb") as f:
                f.write(original)
            test_time = statistics.median(timed([QORVFIX, "-t", "original.qv"], tmp)[0]
                                          for _ in range(args.runs))
            for copies in map(int, args.copies.split(",")):
                for areas in map(int, args.areas.split(",")):
                    variations, seconds, ratio = merge_figures(original, areas, copies, args.runs,
                                                               tmp, threads)
                    ratio_cell = f" {ratio:.2f} |" if threads else ""
                    print(f"| {name} | {len(original)} | {copies} | {areas} | {variations} | "
                          f"{seconds:.2f} | {seconds / max(variations, 1):.3f} | {test_time:.3f} |"
                          f"{ratio_cell}", flush=True)


if __name__ == "__main__":
    main()
