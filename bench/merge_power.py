#!/usr/bin/env python3
"""How often qorvfix --merge recovers copies damaged at random.

    bench/merge_power.py [--file include.tar] [--cases N] [--cut-cases N] [--seed K]
                         [--qorvfix PATH]

Builds as bench/merge.py does and compresses the first 10 MB of the file
with qorv -6 (one member). Each case makes two or three copies of it and
damages each in one to eight stretches of 1 byte to 4 KiB, zeroed or
random, placed anywhere in the file and never where another copy is
damaged (so every byte is intact in some copy). The table gives, for pairs
and for triples, the share of merges whose output is identical to the
original, and the median and longest merge times.

Copies cut short (--cut-cases of each): the same data compressed into
members of at most 300 kB; the last copy is cut at a random point behind
the first member, like a download that stopped, and all the damage lies
in the members it holds whole, so every damaged byte is intact in some
copy that holds its member whole. --qorvfix measures another build (such as an older one)
with the same cases. Each failure is listed
with the reason found by redoing merge's error areas from the damage: an
area intact in no copy (the damage of two copies closer than two bytes, or
joined by the clustering) needs a crossover inside an area, which only a
single area gets; an area needing two crossover points; or more
combinations than the limit.
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile

from merge import QORVFIX, build, compressed_slice, timed

MAX_STRETCH = 4096
MAX_UNCLUSTERED = 16
MAX_COMBINATIONS = 2**31 - 1
TIME_LIMIT = 60  # seconds: a merge still running then counts as a failure
CUT_MEMBER_SIZE = 300_000


def damage_plan(rng, size, copies):
    """Per copy a list of (pos, bytes), disjoint over all copies."""
    taken = []
    plan = [[] for _ in range(copies)]
    for copy in range(copies):
        for _ in range(rng.randrange(1, 9)):
            while True:
                length = rng.randrange(1, MAX_STRETCH + 1)
                pos = rng.randrange(0, size - length)
                if all(pos + length <= p or e <= pos for p, e in taken):
                    break
            taken.append((pos, pos + length))
            data = bytes(length) if rng.randrange(2) else rng.randbytes(length)
            plan[copy].append((pos, data))
    return plan


def apply(original, stretches):
    out = bytearray(original)
    for pos, data in stretches:
        out[pos:pos + len(data)] = data
    return bytes(out)


def differing(original, copy_plan):
    """The positions where a copy differs from the original."""
    return {pos + i for pos, data in copy_plan for i, b in enumerate(data)
            if original[pos + i] != b}


def stretches_of(positions):
    """Merge's stretches over sorted differing positions: one equal byte
    between two differing ones does not end a stretch."""
    out = []
    for p in sorted(positions):
        if out and p - out[-1][1] <= 1:
            out[-1][1] = p + 1
        else:
            out.append([p, p + 1])
    return [tuple(s) for s in out]


def error_areas(diffs):
    """Merge's areas: every pair's stretches, cut at every boundary. The
    damage is disjoint, so two copies differ wherever either is damaged."""
    ranges = []
    for a in range(len(diffs)):
        for b in range(a + 1, len(diffs)):
            ranges += stretches_of(diffs[a] | diffs[b])
    cuts = sorted({c for r in ranges for c in r})
    return [(p, q) for p, q in zip(cuts, cuts[1:]) if any(s <= p and q <= e for s, e in ranges)]


def clustered(areas):
    areas = list(areas)
    while len(areas) > MAX_UNCLUSTERED:
        gaps = [areas[i][0] - areas[i - 1][1] for i in range(1, len(areas))]
        if min(gaps) >= 2**31 - 1 or len(set(gaps)) == 1:
            break
        smallest = min(gaps)
        for i in range(len(areas) - 1, 0, -1):
            if areas[i][0] - areas[i - 1][1] == smallest:
                areas[i - 1] = (areas[i - 1][0], areas[i][1])
                del areas[i]
    return areas


def reason(diffs, copies):
    """Why merge could not have found the original."""
    areas = clustered(error_areas(diffs))
    unheld = [a for a in areas if all(any(p in d for p in range(*a)) for d in diffs)]
    if unheld and len(areas) > 1:
        return f"{len(unheld)} of {len(areas)} areas intact in no copy: a crossover inside an area"
    if unheld:
        return "one area needing more than one crossover point"
    if copies ** len(areas) >= MAX_COMBINATIONS:
        return f"{copies}^{len(areas)} combinations, over the limit"
    return f"none found ({len(areas)} areas, each intact in some copy)"


def member_ends(file):
    """Where the members of an intact file end, from the last one back."""
    ends, pos = [], len(file)
    while pos > 0:
        ends.append(pos)
        pos -= int.from_bytes(file[pos - 8:pos], "little")
    return ends


def run_case(rng, original, copies, tmp, qorvfix, ends=None):
    """ends: for copies cut short, the member ends; the last copy ends at a
    random point behind the first member, and the damage lies in the
    members it holds whole."""
    cut = rng.randrange(ends[-1], len(original)) if ends else len(original)
    plan = damage_plan(rng, max(e for e in ends if e <= cut) if ends else cut, copies)
    names = []
    for i, stretches in enumerate(plan):
        names.append(f"copy{i}.qv")
        copy = apply(original, stretches)
        with open(os.path.join(tmp, names[-1]), "wb") as f:
            f.write(copy[:cut] if i == copies - 1 else copy)
    output = os.path.join(tmp, "out.qv")
    if os.path.exists(output):
        os.remove(output)
    try:
        seconds, proc = timed([qorvfix, "-m", "-o", "out.qv"] + names, tmp, TIME_LIMIT)
        lines = proc.stderr.decode(errors="replace").splitlines()
        ending = f"status {proc.returncode} after {seconds:.2f} s" + \
            (f" ({lines[0]})" if lines else "")
        identical = proc.returncode == 0 and os.path.exists(output) and \
            open(output, "rb").read() == original
    except subprocess.TimeoutExpired:
        seconds, ending, identical = TIME_LIMIT, f"no end within {TIME_LIMIT} s", False
    why = None if identical or ends else \
        reason([differing(original, p) for p in plan], copies)
    return identical, seconds, ending, why, sum(len(p) for p in plan)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", default="include.tar")
    parser.add_argument("--cases", type=int, default=40)
    parser.add_argument("--cut-cases", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--qorvfix", help="the qorvfix to measure instead of the one built here")
    args = parser.parse_args()
    build()
    qorvfix = os.path.abspath(args.qorvfix) if args.qorvfix else QORVFIX
    original = compressed_slice(args.file)
    members = compressed_slice(args.file, "-b", str(CUT_MEMBER_SIZE))
    ends = member_ends(members)
    rng = random.Random(args.seed)
    print(f"{args.file}, first 10 MB, qorv -6: {len(original)} bytes, one member; "
          f"-b {CUT_MEMBER_SIZE}: {len(members)} bytes")
    print("| copies | cases | merged identical | median s | longest s |")
    print("|---|---|---|---|---|")
    failures = []
    sets = [(copies, original, None, args.cases, "") for copies in (2, 3)] + \
        [(copies, members, ends, args.cut_cases, ", the last cut short") for copies in (2, 3)]
    with tempfile.TemporaryDirectory(prefix="qorv_merge_power_") as tmp:
        for copies, file, file_ends, count, label in sets:
            if count == 0:
                continue
            results = [run_case(rng, file, copies, tmp, qorvfix, file_ends) for _ in range(count)]
            times = [r[1] for r in results]
            good = sum(r[0] for r in results)
            print(f"| {copies}{label} | {len(results)} | {good} ({100 * good / len(results):.0f}%)"
                  f" | {statistics.median(times):.2f} | {max(times):.2f} |", flush=True)
            failures += [(copies, r) for r in results if not r[0]]
    for copies, (_, _, ending, why, stretches) in failures:
        print(f"- {copies} copies, {stretches} stretches: {ending}" + (f"; {why}" if why else ""))


if __name__ == "__main__":
    main()
