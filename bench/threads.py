#!/usr/bin/env python3
"""qorv -n against xz -T and zstd -T at the same thread counts, side by side.

    bench/threads.py [--levels 6] [--threads 1,2,4,8,0] [--files all,text.txt]
                     [--runs N] [--repeat-to BYTES] [--record]

For each input (a file of the benchmark set, or "all", their concatenation,
about 160 MB) and level, runs qorv -n N, xz -T N and zstd -T N one after
another for every N (0: every processor; qorv -n 1 is the single-threaded
procedure), N rounds each, swapping the order each round, and reports each
one's time as the median of its ratios to xz -T N measured in the same
round, qorv's speed-up over one thread (medians of different rounds, so
rougher on a loaded machine), its size against qorv on one thread, and its
largest peak memory. Level 0 of qorv and xz is level 1 of zstd.
--repeat-to makes "all" the concatenation repeated up to that many bytes,
for the speed-up on a large input.
Builds like compare.py. --record appends the table to bench/RESULTS.md.
"""
import argparse
import datetime
import os
import statistics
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


def measure(path, level, thread_counts, runs, work):
    """Rows (threads, program, time / xz's, qorv's speed-up over -n 1,
    size / qorv -n 1's, peak MiB)."""
    rows, single_size, single_time = [], None, None
    for threads in thread_counts:
        ratios, sizes, peaks, qorv_times = {}, {}, {}, []
        for i in range(runs):
            order = list(commands(level, threads).items())
            if i % 2:
                order.reverse()
            times = {}
            for program, command in order:
                sink = os.path.join(work, program)
                times[program], peak = run(command, path, sink)
                sizes[program] = os.path.getsize(sink)
                peaks[program] = max(peaks.get(program, 0), peak)
            for program, wall in times.items():
                ratios.setdefault(program, []).append(wall / times["xz"])
            qorv_times.append(times["qorv"])
        if threads == 1:
            single_size, single_time = sizes["qorv"], statistics.median(qorv_times)
        speed_up = single_time / statistics.median(qorv_times)
        for program in ("qorv", "xz", "zstd"):
            rows.append((threads, program, statistics.median(ratios[program]),
                         speed_up if program == "qorv" else None, sizes[program], peaks[program]))
    return [(t, p, r, up, size / single_size, peak) for t, p, r, up, size, peak in rows]


def table(results):
    lines = ["| input | level | -n/-T | program | time / xz | qorv speed-up | size / qorv -n 1 "
             "| peak MiB |", "|---|---|---|---|---|---|---|---|"]
    for name, level, rows in results:
        for threads, program, ratio, speed_up, size, peak in rows:
            lines.append("| %s | -%d | %s | %s | %.2f | %s | %.4f | %.0f |" % (
                name, level, threads if threads else "all", program, ratio,
                "" if speed_up is None else "%.1f" % speed_up, size, peak))
    return "\n".join(lines)


def repeat_to(path, size):
    with open(path, "rb") as part:
        once = part.read()
    with open(path, "ab") as out:
        left = size - len(once)
        while left > 0:
            out.write(once[:left])
            left -= len(once)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--levels", default="6")
    parser.add_argument("--threads", default="1,2,4,8,0")
    parser.add_argument("--files", default="all")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--repeat-to", type=int, default=0)
    parser.add_argument("--record", action="store_true")
    args = parser.parse_args()
    build()
    data = os.path.join(ROOT, "bench", "data")
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), data], check=True,
                   stdout=subprocess.DEVNULL)
    thread_counts = [int(t) for t in args.threads.split(",")]
    if thread_counts[0] != 1:
        parser.error("--threads must start with 1, the sizes' and speed-ups' reference")
    results = []
    with tempfile.TemporaryDirectory() as work:
        everything = os.path.join(work, "all")
        with open(everything, "wb") as out:
            for name in FILES:
                with open(os.path.join(data, name), "rb") as part:
                    out.write(part.read())
        repeat_to(everything, args.repeat_to)
        for name in args.files.split(","):
            path = everything if name == "all" else os.path.join(data, name)
            for level in [int(x) for x in args.levels.split(",")]:
                results.append((name, level, measure(path, level, thread_counts, args.runs, work)))
                print(table(results[-1:]), flush=True)
    text = table(results)
    if args.record:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
        with open(os.path.join(ROOT, "bench", "RESULTS.md"), "a") as out:
            out.write("\n## %s, commit %s: threads (bench/threads.py --levels %s --threads %s "
                      "--files %s --runs %d --repeat-to %d), %d processors\n\n%s\n" % (
                          datetime.date.today().isoformat(), commit, args.levels, args.threads,
                          args.files, args.runs, args.repeat_to, os.cpu_count(), text))


if __name__ == "__main__":
    main()
