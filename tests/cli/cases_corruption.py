"""Damaged files through the program, a sample of what the in-process sweep
covers whole: each changed byte or cut is either caught, with status 2 from
both -t and -d, a message, no output file left and the input untouched, or
the file decompresses to exactly the original data.
"""
from pathlib import Path

from harness import make_member, random_data, run_program, text_data, tmp_directory

DATA = text_data(3000)
ONE = make_member(DATA)
FIRST_DATA, SECOND_DATA = text_data(2000, 3), random_data(500, 4)
FIRST = make_member(FIRST_DATA)
TWO = FIRST + make_member(SECOND_DATA)


def damaged_copies(file, first):
    """Every 13th byte from `first` changed, and cuts every 29 bytes."""
    for pos in range(first, len(file), 13):
        yield f"byte {pos}", file[:pos] + bytes([file[pos] ^ 0x55]) + file[pos + 1:]
    for size in range(first + 1, len(file), 29):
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


def one_member(binary):
    return sweep(binary, ONE, DATA, 0)


def damage_in_the_second_member(binary):
    return sweep(binary, TWO, FIRST_DATA + SECOND_DATA, len(FIRST))


CHECKS = [one_member, damage_in_the_second_member]
