#!/usr/bin/env python3
"""qorv -n against xz -T and zstd -T at the same thread counts, side by side.

    bench/threads.py [--levels 6] [--threads 1,2,4,8,0] [--files all,text.txt]
                     [--record]

For each input (a file of the benchmark set, or "all", their concatenation,
about 160 MB) and level, runs qorv -n N, xz -T N and zstd -T N one after
another for every N (0: every processor; qorv -n 1 is the single-threaded
procedure), swapping the order each time, and reports each one's time as a
ratio to xz -T N measured in the same round, its size against qorv on one
thread, and its peak memory. Level 0 of qorv and xz is level 1 of zstd.
Builds like compare.py. --record appends the table to bench/RESULTS.md.
"""
import argparse
import datetime
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import FILES, QORV, ROOT, build, run  # noqa: E402


def commands(level, threads):
    n = str(threads)
    return {"qorv": [QORV, "-%d" % level, "-n", n, "-c"],
            "xz": ["xz", "-%d" % level, "-T", n, "-c"],
            "zstd": ["zstd", "-%d" % max(level, 1), "-T" + n, "-c", "-q"]}


def measure(path, level, thread_counts, work):
    """Rows (threads, program, time / xz's, size / qorv -n 1's, peak MiB)."""
    rows, single_size = [], None
    for i, threads in enumerate(thread_counts):
        results = {}
        order = list(commands(level, threads).items())
        if i % 2:
            order.reverse()
        for program, command in order:
            sink = os.path.join(work, program)
            wall, peak = run(command, path, sink)
            results[program] = (wall, os.path.getsize(sink), peak)
        if threads == 1:
            single_size = results["qorv"][1]
        for program in ("qorv", "xz", "zstd"):
            wall, size, peak = results[program]
            rows.append((threads, program, wall / results["xz"][0], size, peak))
    return [(t, p, r, size / single_size, peak) for t, p, r, size, peak in rows]


def table(results):
    lines = ["| input | level | -n/-T | program | time / xz | size / qorv -n 1 | peak MiB |",
             "|---|---|---|---|---|---|---|"]
    for name, level, rows in results:
        for threads, program, ratio, size, peak in rows:
            lines.append("| %s | -%d | %s | %s | %.2f | %.4f | %.0f |" % (
                name, level, threads if threads else "all", program, ratio, size, peak))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--levels", default="6")
    parser.add_argument("--threads", default="1,2,4,8,0")
    parser.add_argument("--files", default="all")
    parser.add_argument("--record", action="store_true")
    args = parser.parse_args()
    build()
    data = os.path.join(ROOT, "bench", "data")
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), data], check=True,
                   stdout=subprocess.DEVNULL)
    thread_counts = [int(t) for t in args.threads.split(",")]
    results = []
    with tempfile.TemporaryDirectory() as work:
        everything = os.path.join(work, "all")
        with open(everything, "wb") as out:
            for name in FILES:
                with open(os.path.join(data, name), "rb") as part:
                    out.write(part.read())
        for name in args.files.split(","):
            path = everything if name == "all" else os.path.join(data, name)
            for level in [int(x) for x in args.levels.split(",")]:
                results.append((name, level, measure(path, level, thread_counts, work)))
                print(table(results[-1:]), flush=True)
    text = table(results)
    if args.record:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
        with open(os.path.join(ROOT, "bench", "RESULTS.md"), "a") as out:
            out.write("\n## %s, commit %s: threads (bench/threads.py --levels %s --threads %s "
                      "--files %s), %d processors\n\n%s\n" % (
                          datetime.date.today().isoformat(), commit, args.levels, args.threads,
                          args.files, os.cpu_count(), text))


if __name__ == "__main__":
    main()
