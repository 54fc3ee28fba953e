#!/usr/bin/env python3
"""Speed of single-byte repair (qorvfix -R) deep inside large members.

    bench/repair.py [--files binaries.tar,include.tar] [--levels 6,9] [--damages 3]
                    [--reference REV] [--threads N [--pairs P]] [--data DIR] [--work DIR]

Compresses files of the benchmark set (bench/make_set.sh), one after the
other, into one member of 7 MB or more at each level (binaries.tar alone
gives 6.7 MB at -9), and changes one byte at a time 1 MB and 6 MB
into the member. For each change it repairs the copy and reports the time
to repair and the trials per second of the search before the failure
position, timed from its progress lines: from the first of them to the last,
which leaves out the test of the member, the master's decoding and the one
successful trial that decodes to the member's end. A change is taken only
when decoding notices it within one window of positions (at most 100 bytes
later), so that no second master falls inside the timed stretch. The
repaired copy must be the original file.

A trial starts from a copy of the master, which has decoded up to shortly
before the damage: its cost must not grow with the data behind it, so the
trials per second at 6 MB must be within 1.5x of those at 1 MB. A trial
decodes until the changed stream goes wrong, though, and deep in a member
a wrong distance is less often out of reach of the data, so there trials
decode further on their own: the reference's numbers show what the copies
themselves cost.

--threads N repairs each change with -n 1 and with -n N in turn, --pairs
times, and reports the median ratio of the two wall times and of the two
trial rates, pair by pair; both must give the same output and the same
progress lines.

--reference REV builds qorvfix at that revision (a search that copies the
master's whole used dictionary for every trial) into build-reference and
repairs the same changes with it: its output must be the same, and its
trials per second show what the copies cost.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")
REFERENCE = os.path.join(ROOT, "build-reference")
MB = 1_000_000
OFFSETS = (1 * MB, 6 * MB)
TRIALS_PER_POSITION = 255
WINDOW = 100
MIN_MEMBER_SIZE = 7 * MB


def build(source, build_dir):
    subprocess.run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", "6", "--target", "qorv", "qorvfix"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "recovery", "qorvfix")


def build_reference(rev):
    source = os.path.join(REFERENCE, "source")
    os.makedirs(source, exist_ok=True)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    return build(source, os.path.join(REFERENCE, "build"))


def compressed(data_files, level, work):
    path = os.path.join(work, "%s.%d.qv" % ("+".join(map(os.path.basename, data_files)), level))
    if not os.path.exists(path):
        with open(path + ".tmp", "wb") as fout:
            cat = subprocess.Popen(["cat"] + data_files, stdout=subprocess.PIPE)
            subprocess.run([os.path.join(BUILD, "compressor", "qorv"), "-%d" % level, "-c"],
                           stdin=cat.stdout, stdout=fout, check=True)
            cat.wait()
        os.rename(path + ".tmp", path)
    with open(path, "rb") as f:
        return f.read()


def repair(qorvfix, damaged, work, threads=None):
    """Repairs `damaged`; returns (seconds, failure position, positions of
    the second search, seconds from its first progress line to its last,
    the repaired bytes)."""
    source, output = os.path.join(work, "damaged.qv"), os.path.join(work, "repaired.qv")
    with open(source, "wb") as f:
        f.write(damaged)
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    count = ["-n", str(threads)] if threads else []
    proc = subprocess.Popen([qorvfix, "-R", "-vv", *count, "-o", output, source],
                            stdout=subprocess.PIPE, text=True)
    failure, lines = None, []
    for line in proc.stdout:
        now = time.perf_counter()
        found = re.match(r"Repairing member 1 of 1  \(failure pos = (\d+)\)", line)
        if found:
            failure = int(found.group(1))
        found = re.match(r"  Trying position (\d+)", line)
        if found:
            lines.append((int(found.group(1)), now))
    status = proc.wait()
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("qorvfix -R failed with status %d" % status)
    second = lines[5:]  # after positions 11 down to 7
    with open(output, "rb") as f:
        return seconds, failure, [p for p, _ in second], second[-1][1] - second[0][1], f.read()


def failure_position(damaged, work):
    """Where qorv -t finds the damage, or None."""
    source = os.path.join(work, "screened.qv")
    with open(source, "wb") as f:
        f.write(damaged)
    err = subprocess.run([os.path.join(BUILD, "compressor", "qorv"), "-t", source],
                         stderr=subprocess.PIPE, text=True).stderr
    found = re.search(r"Decoder error at pos (\d+)", err)
    return int(found.group(1)) if found else None


def damages(member, offset, count, work):
    """The first `count` changes at or after offset (every 4099th byte)
    that decoding notices within one window: (position, damaged)."""
    found, pos = [], offset
    while len(found) < count:
        damaged = member[:pos] + bytes([member[pos] ^ 0x55]) + member[pos + 1:]
        failure = failure_position(damaged, work)
        if failure is not None and 20 <= failure - pos <= WINDOW:
            found.append((pos, damaged))
        pos += 4099
    return found


def rate(result):
    _, _, positions, seconds, _ = result
    return (len(positions) - 1) * TRIALS_PER_POSITION / seconds


def debug_repair(qorvfix, member, pos, work, threads):
    """-Z of the same change on the intact member; (seconds, its output)."""
    source = os.path.join(work, "intact.qv")
    if not os.path.exists(source):
        with open(source, "wb") as f:
            f.write(member)
    start = time.perf_counter()
    out = subprocess.run([qorvfix, "-Z", "%d,f0x55" % pos, "-vv", "-n", str(threads), source],
                         stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - start, out


def members(args):
    """(level, member) for each level asked for."""
    for level in [int(l) for l in args.levels.split(",")]:
        member = compressed([os.path.join(args.data, f) for f in args.files.split(",")], level,
                            args.work)
        if len(member) < MIN_MEMBER_SIZE:
            sys.exit("%s at -%d is only %d bytes" % (args.files, level, len(member)))
        yield level, member


def compare_threads(qorvfix, args):
    """-n 1 against -n THREADS, pair by pair; returns the exit status."""
    print("| level | change at | changes | -n 1 s (median) | -n %d s (median) | time ratio |"
          " trial rate ratio | -Z time ratio | same output and lines |" % args.threads)
    print("|---|---|---|---|---|---|---|---|---|")
    failed = False
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        for level, member in members(args):
            for offset in OFFSETS:
                alone, threaded, time_ratios, rate_ratios, same = [], [], [], [], True
                debug_ratios = []
                intact = os.path.join(work, "intact.qv")
                if os.path.exists(intact):
                    os.remove(intact)
                for pos, damaged in damages(member, offset, args.damages, work):
                    for _ in range(args.pairs):
                        debug_one = debug_repair(qorvfix, member, pos, work, 1)
                        debug_many = debug_repair(qorvfix, member, pos, work, args.threads)
                        same = same and debug_one[1] == debug_many[1]
                        debug_ratios.append(debug_one[0] / debug_many[0])
                        one = repair(qorvfix, damaged, work, 1)
                        many = repair(qorvfix, damaged, work, args.threads)
                        same = same and one[4] == many[4] == member and one[1:3] == many[1:3]
                        alone.append(one[0])
                        threaded.append(many[0])
                        time_ratios.append(one[0] / many[0])
                        rate_ratios.append(rate(many) / rate(one))
                print("| -%d | %d MB | %d | %.2f | %.2f | %.1f | %.1f | %.1f | %s |" % (
                    level, offset // MB, args.damages, statistics.median(alone),
                    statistics.median(threaded), statistics.median(time_ratios),
                    statistics.median(rate_ratios), statistics.median(debug_ratios),
                    "yes" if same else "NO"))
                failed = failed or not same
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", default="binaries.tar,include.tar")
    parser.add_argument("--levels", default="6,9")
    parser.add_argument("--damages", type=int, default=3)
    parser.add_argument("--reference", help="revision whose search copies the master per trial")
    parser.add_argument("--threads", type=int, help="compare -n 1 with -n THREADS")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build-release", "repair-bench"))
    args = parser.parse_args()
    qorvfix = build(ROOT, BUILD)
    reference = build_reference(args.reference) if args.reference else None
    subprocess.run(["bash", os.path.join(ROOT, "bench", "make_set.sh"), args.data], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(args.work, exist_ok=True)
    if args.threads:
        sys.exit(compare_threads(qorvfix, args))
    print("| level | member MB | change at | changes | repair s (median) | trials/s (median) |"
          " reference trials/s | same output |")
    print("|---|---|---|---|---|---|---|---|")
    failed = False
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        for level, member in members(args):
            rates = {}
            for offset in OFFSETS:
                times, ours, theirs, same = [], [], [], True
                for pos, damaged in damages(member, offset, args.damages, work):
                    result = repair(qorvfix, damaged, work)
                    if result[4] != member:
                        sys.exit("-%d, change at %d: the repaired copy is not the original" % (level, pos))
                    times.append(result[0])
                    ours.append(rate(result))
                    if reference:
                        theirs_result = repair(reference, damaged, work)
                        theirs.append(rate(theirs_result))
                        same = same and theirs_result[4] == result[4]
                rates[offset] = statistics.median(ours)
                print("| -%d | %.1f | %d MB | %d | %.2f | %.0f | %s | %s |" % (
                    level, len(member) / MB, offset // MB, len(times), statistics.median(times),
                    rates[offset], "%.0f" % statistics.median(theirs) if theirs else "-",
                    ("yes" if same else "NO") if reference else "-"))
                failed = failed or not same
            ratio = rates[OFFSETS[0]] / rates[OFFSETS[1]]
            print("| -%d | | trials/s at 1 MB / at 6 MB: %.2f | | | | | |" % (level, ratio))
            failed = failed or not (1 / 1.5 <= ratio <= 1.5)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
