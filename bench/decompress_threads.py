#!/usr/bin/env python3
"""qorv -d on several threads against xz -T, side by side in one run.

    bench/decompress_threads.py [--rounds N] [--data DIR] [--work DIR] [--record]

Builds the Release qorv into build-release, makes the benchmark set
(bench/make_set.sh), concatenates it (about 160 MB) and cuts the
concatenation into 10, 60 and 600 equal pieces, each compressed by qorv -6
into a member of its own, the members concatenated into one file. xz -T0 -6
compresses the concatenation in its own multi-block form.

Each round runs, for every qorv file, for reading the file and reading a
pipe (cat FILE | ...), and for N of 1, 2, 4, 8 and every processor, three
programs one right after the other in a shuffled order: qorv -d -n 1, qorv
-d -n N and xz -T N -d, output to /dev/null. The three give two ratios: the
speed-up (qorv -n 1 / qorv -n N) and the time against xz (qorv -n N / xz -T
N); the table shows the medians over the rounds, and the largest peak
memory (/usr/bin/time) seen. Each round also times qorv -d -n 1 on each
file and on its slowest member alone (the one of the largest compressed
size, cut out), one right after the other: their ratio bounds the speed-up
that any number of threads can reach, since no member is split.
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
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")
QORV = os.path.join(BUILD, "compressor", "qorv")
SET_FILES = ["text.txt", "include.tar", "binaries.tar", "random.bin", "log.txt"]
MEMBER_COUNTS = [10, 60, 600]
ALL = os.cpu_count()
THREADS = sorted({1, 2, 4, 8, ALL})


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "qorv"], check=True,
                   stdout=subprocess.DEVNULL)


def compress_piece(piece):
    return subprocess.run([QORV, "-6", "-c"], input=piece, stdout=subprocess.PIPE,
                          check=True).stdout


def make_inputs(data_dir, work):
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), data_dir], check=True,
                   stdout=subprocess.DEVNULL)
    data = b"".join(open(os.path.join(data_dir, name), "rb").read() for name in SET_FILES)
    inputs = {}
    for count in MEMBER_COUNTS:
        path = os.path.join(work, f"set_{count}.qv")
        if not os.path.exists(path):
            size = -(-len(data) // count)
            pieces = [data[i:i + size] for i in range(0, len(data), size)]
            with ThreadPoolExecutor(ALL) as pool:
                members = list(pool.map(compress_piece, pieces))
            with open(path, "wb") as out:
                out.write(b"".join(members))
        inputs[count] = path
    xz_path = os.path.join(work, "set.xz")
    if not os.path.exists(xz_path):
        with open(xz_path, "wb") as out:
            subprocess.run(["xz", "-T0", "-6", "-c"], input=data, stdout=out, check=True)
    return inputs, xz_path, len(data)


def slowest_member(path):
    """Cuts the member of the largest compressed size out of path, into a
    file of its own; returns that file's name."""
    with open(path, "rb") as f:
        data = f.read()
    members, end = [], len(data)
    while end > 0:
        size = int.from_bytes(data[end - 8:end], "little")  # the trailer's member size
        members.append((end - size, end))
        end -= size
    start, end = max(members, key=lambda m: m[1] - m[0])
    cut = path + ".slowest"
    with open(cut, "wb") as out:
        out.write(data[start:end])
    return cut


def timed(command, path, from_pipe):
    """Runs command on path (or on a pipe from cat path): (seconds, peak KB).
    The seconds are the monotonic clock's: /usr/bin/time gives only hundredths."""
    with tempfile.NamedTemporaryFile("r") as report:
        timer = ["/usr/bin/time", "-o", report.name, "-f", "%M"]
        with open(os.devnull, "wb") as null:
            start = time.monotonic()
            if from_pipe:
                cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
                subprocess.run(timer + command, stdin=cat.stdout, stdout=null, check=True)
                cat.stdout.close()
                cat.wait()
            else:
                subprocess.run(timer + command + [path], stdout=null, check=True)
            seconds = time.monotonic() - start
        peak = report.read().split()[-1]
    return seconds, int(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "qorv_bench_threads"))
    parser.add_argument("--record", action="store_true")
    args = parser.parse_args()
    build()
    os.makedirs(args.work, exist_ok=True)
    inputs, xz_path, data_size = make_inputs(args.data, args.work)
    slowest = {count: slowest_member(inputs[count]) for count in MEMBER_COUNTS}

    # Every ratio is of runs made one right after the other: each round runs,
    # for every file, input and N, qorv -n 1, qorv -n N and xz -T N in a
    # shuffled order.
    ratios = {}
    peaks = {}

    def run(program, count, n, pipe):
        if program == "qorv":
            seconds, peak = timed([QORV, "-dc", "-n", str(n)], inputs[count], pipe)
        else:
            seconds, peak = timed(["xz", "-dc", f"-T{n}"], xz_path, pipe)
        key = (program, count if program == "qorv" else 0, n, pipe)
        peaks[key] = max(peaks.get(key, 0), peak)
        return seconds

    # What the machine gives N runs at once, for reading the speed-ups on a
    # shared machine: N x the time of one qorv -t -n 1 alone / the time of
    # N of them started together, the two measured one after the other.
    capacity = {n: [] for n in THREADS}

    def together(n):
        start = time.monotonic()
        procs = [subprocess.Popen([QORV, "-t", "-n", "1", inputs[MEMBER_COUNTS[-1]]]) for _ in range(n)]
        for proc in procs:
            proc.wait()
        return time.monotonic() - start

    bounds = {count: [] for count in MEMBER_COUNTS}

    def bound(count):
        pair = [(inputs[count], 0), (slowest[count], 1)]
        random.shuffle(pair)
        seconds = [0.0, 0.0]
        for path, k in pair:
            seconds[k] = timed([QORV, "-dc", "-n", "1"], path, False)[0]
        return seconds[0] / seconds[1]

    for _ in range(args.rounds):
        for n in THREADS:
            capacity[n].append(n * together(1) / together(n))
        for count in MEMBER_COUNTS:
            bounds[count].append(bound(count))
        for count in MEMBER_COUNTS:
            for pipe in (False, True):
                for n in THREADS:
                    triple = [("qorv", count, 1, pipe), ("qorv", count, n, pipe), ("xz", 0, n, pipe)]
                    order = list(range(3))
                    random.shuffle(order)
                    seconds = [0.0] * 3
                    for i in order:
                        seconds[i] = run(*triple[i])
                    ratios.setdefault((count, pipe, n), []).append(
                        (seconds[0] / seconds[1], seconds[1] / seconds[2]))

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    lines = [f"## {datetime.date.today()}, commit {commit}: decompression on several threads "
             f"(bench/decompress_threads.py, {args.rounds} rounds)", "",
             f"{data_size / 1e6:.0f} MB of data; {ALL} processors. Speed-up: qorv -n 1 time / "
             "qorv -n N time; vs xz: qorv -n N time / xz -T N -d time on xz -T0 -6's file "
             f"({os.path.getsize(xz_path) / 1e6:.1f} MB; qorv's files: " +
             ", ".join(f"{c} members {os.path.getsize(inputs[c]) / 1e6:.1f} MB"
                       for c in MEMBER_COUNTS) + "). Medians of the per-round ratios; peak memory "
             "in MB, the largest of the rounds.", "",
             "| members | input | N | speed-up | vs xz | qorv MB | xz MB |",
             "|---:|---|---:|---:|---:|---:|---:|"]
    for count in MEMBER_COUNTS:
        for pipe in (False, True):
            for n in THREADS:
                pairs = ratios[(count, pipe, n)]
                speed_up = statistics.median(p[0] for p in pairs)
                against_xz = statistics.median(p[1] for p in pairs)
                lines.append(f"| {count} | {'pipe' if pipe else 'file'} | {n} | {speed_up:.2f} | "
                             f"{against_xz:.2f} | {peaks[('qorv', count, n, pipe)] / 1024:.0f} | "
                             f"{peaks[('xz', 0, n, pipe)] / 1024:.0f} |")
    lines += ["", "Processors that N independent runs got (the medians): " +
              ", ".join(f"{n}: {statistics.median(capacity[n]):.1f}" for n in THREADS) + ".",
              "", "Bound on the speed-up, qorv -n 1 time / the time of the file's slowest member "
              "alone (medians): " +
              ", ".join(f"{c} members {statistics.median(bounds[c]):.2f}" for c in MEMBER_COUNTS) + "."]
    table = "\n".join(lines) + "\n"
    print(table)
    if args.record:
        with open(os.path.join(ROOT, "bench", "RESULTS.md"), "a") as results:
            results.write("\n" + table)


if __name__ == "__main__":
    sys.exit(main())
