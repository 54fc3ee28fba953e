"""The recovery searches on workers: the tables of repair, the debugging
operations, merge and range decompression run with -n 1 and with several
threads against the same expectations, their free-form checks with several
threads, and runs whose every visible result (status, both streams, every
file left) must be the same at 1, 2 and 5 threads. Three groups share it,
so that their slow parts run side by side: `tables_and_checks` gives each
group its part."""
import dataclasses
import os
import stat
from pathlib import Path

import cases_fix_merge
from harness import random_data, run_program, text_data, tmp_directory

COUNTS = ("1", "3")


def with_threads(case, count):
    return dataclasses.replace(case, name=f"-n {count}: {case.name}", args=["-n", count, *case.args])


def wrapped(binary, count, directory):
    """A program named like `binary` that runs it with -n count first."""
    path = Path(directory) / Path(binary).name
    path.write_text(f'#!/bin/bash\nexec -a {Path(binary).name} {binary} -n {count} "$@"\n')
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


def check_at(count, check):
    def run(binary):
        with tmp_directory() as tmp:
            return check(wrapped(binary, count, tmp))
    run.__name__ = f"{check.__name__} at -n {count}"
    return run


def seen(binary, args, files, count):
    """Everything a run at -n count leaves for its user to see."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        for name, content in files.items():
            (directory / name).write_bytes(content)
        status, out, err = run_program(binary, ["-n", count, *args], directory)
        left = {p.name: p.read_bytes() for p in sorted(directory.iterdir())}
    return status, out, err, left


def file_with(data, level, *fractions):
    """The file compressed at `level`, and a copy changed at those fractions
    of its size."""
    with tmp_directory() as tmp:
        status, out, err = run_program(os.environ["QORV"], [level, "-c"], tmp, stdin=data)
    assert status == 0, err
    damaged = bytearray(out)
    for fraction in fractions:
        damaged[int(len(out) * fraction)] ^= 0x55
    return bytes(out), bytes(damaged)


DATA = text_data(12_000, 3) + random_data(1_500, 3) + text_data(6_000, 4)
GOOD, DAMAGED = file_with(DATA, "-6", 0.6)
_, TWICE_DAMAGED = file_with(DATA, "-6", 0.05, 0.08)
GOOD0, DAMAGED0 = file_with(DATA, "-0", 0.5)
SIZE = len(GOOD)
COPY_A = cases_fix_merge.damaged(GOOD, (SIZE * 3 // 4, 10, "flip"))
COPY_B = cases_fix_merge.damaged(GOOD, (SIZE // 10, 50, "zero"))
COPY_C = cases_fix_merge.damaged(GOOD, (SIZE // 2, 50, "random"), (SIZE * 3 // 4, 10, "zero"))
# Copy 1 is good where copy 0 is damaged and copies 1 and 2 are damaged
# alike: the block crossovers of pairs 3 (copies 1 and 0) and 5 (copies 2
# and 0) both test good, and the search must stop at the first.
LATER_TOO = [cases_fix_merge.damaged(GOOD, (SIZE // 5, 8, "flip")),
             cases_fix_merge.damaged(GOOD, (SIZE * 4 // 5, 8, "zero")),
             cases_fix_merge.damaged(GOOD, (SIZE * 4 // 5, 8, "flip"))]
# The single area of the position crossover, changed at its start in one
# copy and at its end in the others: several splits test good.
SPLIT = [cases_fix_merge.damaged(GOOD, (SIZE // 2, 4, "flip")),
         cases_fix_merge.damaged(GOOD, (SIZE // 2 + 8, 4, "zero")),
         cases_fix_merge.damaged(GOOD, (SIZE // 2 + 8, 4, "flip"))]

SAME_RUNS = [
    (["-vv", "-R", "f.qv"], {"f.qv": DAMAGED}),
    (["-vv", "-R", "f.qv"], {"f.qv": DAMAGED0}),
    (["-vv", "-R", "f.qv"], {"f.qv": TWICE_DAMAGED}),
    (["-vv", "-Z", f"{SIZE // 2},0", "f.qv"], {"f.qv": GOOD}),
    (["-vv", "-Z", "9,f0x55", "f.qv"], {"f.qv": GOOD}),
    (["-vv", "-Y", f"{SIZE // 3},150", "f.qv"], {"f.qv": GOOD}),
    (["-vv", "-m", "a.qv", "b.qv"], {"a.qv": COPY_A, "b.qv": COPY_B}),
    (["-vv", "-m", "a.qv", "b.qv", "c.qv"], {"a.qv": COPY_A, "b.qv": COPY_B, "c.qv": COPY_C}),
    (["-vv", "-m", "a.qv", "b.qv", "c.qv"], dict(zip(("a.qv", "b.qv", "c.qv"), LATER_TOO))),
    (["-vv", "-m", "a.qv", "b.qv", "c.qv"], dict(zip(("a.qv", "b.qv", "c.qv"), SPLIT))),
    (["-vv", "-m", "a.qv", "b.qv"], dict(zip(("a.qv", "b.qv"), SPLIT))),
    # Every strategy of the merge table, its -vv lines compared exactly.
    *((case.args, case.files) for case in cases_fix_merge.CASES if "-vv" in case.args),
    (["-vvv", "-D", "1000-60000", "f.qv"], {"f.qv": GOOD + GOOD0}),
    (["-D", "10,60000", "-i", "f.qv"], {"f.qv": DAMAGED + GOOD0}),
]


def same_at_every_count(binary, runs):
    failures = []
    for args, files in runs:
        alone = seen(binary, args, files, "1")
        for count in ("2", "5"):
            threaded = seen(binary, args, files, count)
            if threaded != alone:
                parts = [name for name, a, b in zip(("status", "stdout", "stderr", "files"), alone,
                                                    threaded) if a != b]
                failures.append(f"{' '.join(args)} at -n {count}: {', '.join(parts)} differ")
    return failures


def tables_and_checks(groups, operations):
    """The cases and checks of a group over the tables of `groups` and the
    runs of SAME_RUNS whose operation is one of `operations`. At -n 1 the
    free-form checks are in their own groups already."""
    cases = [with_threads(case, count) for group in groups for case in group.CASES
             for count in COUNTS]
    checks = [check_at(COUNTS[-1], check) for group in groups for check in getattr(group, "CHECKS", [])]
    runs = [(args, files) for args, files in SAME_RUNS if operations & set(args)]

    def same_runs(binary):
        return same_at_every_count(binary, runs)
    return cases, checks + [same_runs]
