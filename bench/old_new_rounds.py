#!/usr/bin/env python3
"""An old and a new qorv build against xz -T0, in the same rounds.

    bench/old_new_rounds.py --old OLD_QORV --new NEW_QORV --input FILE
                            [--levels 6,0,9] [--rounds 3,1,1]

For each level, runs old `qorv -n 0`, new `qorv -n 0` and `xz -T0` one after
another, the order reversed every other round, and prints one table row per
round: each qorv's time over xz's in that round, and the three peaks
(/usr/bin/time's maximum resident size, MiB). Also checks that the two
builds wrote the same bytes.
"""
import argparse
import filecmp
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import run  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--input", required=True)
    parser.add_argument("--levels", default="6,0,9")
    parser.add_argument("--rounds", default="3,1,1")
    args = parser.parse_args()
    print("| level | round | old time / xz | new time / xz | old peak MiB | new peak MiB | xz peak MiB |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for level, rounds in zip(args.levels.split(","), args.rounds.split(",")):
            programs = {"old": [args.old, "-" + level, "-n", "0", "-c"],
                        "new": [args.new, "-" + level, "-n", "0", "-c"],
                        "xz": ["xz", "-" + level, "-T0", "-c"]}
            for r in range(int(rounds)):
                order = list(programs) if r % 2 == 0 else list(reversed(programs))
                measured = {name: run(programs[name], args.input, os.path.join(work, name))
                            for name in order}
                if not filecmp.cmp(os.path.join(work, "old"), os.path.join(work, "new"), False):
                    sys.exit("-%s: the builds wrote different bytes" % level)
                xz_time = measured["xz"][0]
                print("| -%s | %d | %.2f | %.2f | %.0f | %.0f | %.0f |" % (
                    level, r + 1, measured["old"][0] / xz_time, measured["new"][0] / xz_time,
                    measured["old"][1], measured["new"][1], measured["xz"][1]), flush=True)


if __name__ == "__main__":
    main()
