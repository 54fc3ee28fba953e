#!/usr/bin/env python3
"""Times dump, strip, split and remove of a 1 GB file of many members
against cat of the same file, side by side, and prints the ratios.

    bench/surgery.py QORV QORVFIX [SOURCE] [--runs N]

SOURCE (default bench/data/random.bin, or 10 MB of seeded random bytes when
that is missing) is compressed once by `qorv -0 -b 1MiB`; the members are
repeated up to 1 GB in a scratch directory under /tmp, removed afterwards.
Every operation copies nearly the whole file: dump and strip leave out the
first member, split writes every member to a file of its own, remove takes
the first member out of a fresh copy (the copy is made outside the timing) and
flushes the new file to disk, which cat does not. Every output is a new
file.
"""
import argparse
import random
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

GB = 1_000_000_000


def make_big(qorv, source, directory):
    data = source.read_bytes() if source.exists() else random.Random(1).randbytes(10_000_000)
    members = subprocess.run([qorv, "-0", "-b", "1MiB", "-c"], input=data, capture_output=True,
                             check=True).stdout
    big = directory / "big.qv"
    with open(big, "wb") as out:
        for _ in range(max(1, GB // len(members))):
            out.write(members)
    return big


def timed(command, cwd, before=None):
    if before:
        before()
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qorv")
    parser.add_argument("qorvfix")
    parser.add_argument("source", nargs="?",
                        default=str(Path(__file__).resolve().parent / "data" / "random.bin"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    qorvfix = str(Path(args.qorvfix).resolve())
    with tempfile.TemporaryDirectory(prefix="qorv_bench_", dir="/tmp") as tmp:
        directory = Path(tmp)
        big = make_big(args.qorv, Path(args.source), directory)
        size = big.stat().st_size
        split_dir = directory / "split"

        def fresh_split_dir():
            shutil.rmtree(split_dir, ignore_errors=True)
            split_dir.mkdir()

        def no_output():
            (directory / "out").unlink(missing_ok=True)

        def fresh_copy():
            shutil.copyfile(big, directory / "copy.qv")

        runs = {
            "cat": (["sh", "-c", "cat big.qv > out"], no_output),
            "dump": ([qorvfix, "--dump=^1", "-o", "out", "big.qv"], no_output),
            "strip": ([qorvfix, "--strip=1", "-o", "out", "big.qv"], no_output),
            "split": ([qorvfix, "-s", "-o", "split/", "big.qv"], fresh_split_dir),
            "remove": ([qorvfix, "--remove=1", "copy.qv"], fresh_copy),
        }
        times = {name: [] for name in runs}
        timed(["cat", "big.qv"], directory)  # into the page cache
        for _ in range(args.runs):
            for name, (command, before) in runs.items():
                times[name].append(timed(command, directory, before))
        blocks = len(list(split_dir.iterdir()))
        print(f"{size / 1e9:.2f} GB, {blocks} members, median of {args.runs} runs")
        cat = statistics.median(times["cat"])
        print("| operation | seconds | time / cat |")
        print("|---|---|---|")
        for name, values in times.items():
            median = statistics.median(values)
            print(f"| {name} | {median:.2f} | {median / cat:.2f} |")


if __name__ == "__main__":
    main()
