"""Damaged files through the program, a sample of what the in-process sweep
covers whole, on members from qorv -0, qorv -6 and an independent encoder:
each changed byte or cut is either caught, with status 2 from both -t and
-d, a message, no output file left and the input untouched, or the file
decompresses to exactly the original data.
"""
from pathlib import Path

from harness import make_member, random_data, run_program, text_data, tmp_directory

DATA = text_data(3000)
FIRST_DATA, SECOND_DATA = text_data(2000, 3), random_data(500, 4)


def members_from(binary, level):
    """A member of each data, from qorv at that level (None: the independent encoder)."""
    def member(data):
        if level is None:
            return make_member(data)
        with tmp_directory() as tmp:
            status, out, err = run_program(binary, [level, "-c"], tmp, stdin=data)
        assert status == 0, err
        return out
    return member(DATA), member(FIRST_DATA), member(SECOND_DATA)


def damaged_copies(file, first):
    """Every 31st byte from `first` changed, and cuts every 61 bytes."""
    for pos in range(first, len(file), 31):
        yield f"byte {pos}", file[:pos] + bytes([file[pos] ^ 0x55]) + file[pos + 1:]
    for size in range(first + 1, len(file), 61):
        yield f"cut to {size}", file[:size]


def judge(binary, directory, damaged, data):
    source, output = directory / "f.qv", directory / "f"
    source.write_bytes(damaged)
    tested, _, test_err = run_program(binary, ["-t", "f.qv"], directory)
    status, _, err = run_program(binary, ["-d", "f.qv"], directory)
    if tested == 2 and status == 2:
        failures = []
        if not test_err or not err:
            failures.append("no message")
        if output.exists():
            failures.append("output left behind")
        if source.read_bytes() != damaged:
            failures.append("input changed")
        return failures
    if tested == 0 and status == 0 and output.exists() and output.read_bytes() == data:
        output.unlink()
        return []
    return [f"-t status {tested}, -d status {status}"]


def sweep(binary, file, data, first):
    failures = []
    with tmp_directory() as tmp:
        for damage, damaged in damaged_copies(file, first):
            failures += [f"{damage}: {f}" for f in judge(binary, Path(tmp), damaged, data)]
    return failures


def damage_sample(binary):
    failures = []
    for level in (None, "-0", "-6"):
        one, first, second = members_from(binary, level)
        encoder = level or "independent"
        failures += [f"{encoder}, one member, {f}" for f in sweep(binary, one, DATA, 0)]
        failures += [f"{encoder}, second member, {f}"
                     for f in sweep(binary, first + second, FIRST_DATA + SECOND_DATA, len(first))]
    return failures


CHECKS = [damage_sample]
