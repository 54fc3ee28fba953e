"""qorvfix -d, -t and -l against qorv on the same files: the same data,
statuses and messages under the tool's own name, and the recovery tool's
own additions (the range decoder's final code at -v, the gap rows of a
listing with -i)."""
import re
from pathlib import Path

from harness import (Case, make_member, qorv_binary, random_data, run_program, text_data,
                     tmp_directory)

PARTS = [text_data(20_000), random_data(3_000), text_data(9_000, seed=9)]
MEMBERS = [make_member(PARTS[0]), make_member(PARTS[1], 1 << 16), make_member(PARTS[2])]
MULTI = b"".join(MEMBERS)


def changed(data, pos, mask=0x21):
    return data[:pos] + bytes([data[pos] ^ mask]) + data[pos + 1:]


SECOND_START = len(MEMBERS[0])
FIXTURES = {
    "one.qv": MEMBERS[0],
    "multi.qv": MULTI,
    "tail.qv": MULTI + b"trailing text\n",
    "damaged.qv": changed(MULTI, SECOND_START + len(MEMBERS[1]) // 2),
    "cut.qv": MULTI[:-9],
    "header.qv": MULTI[:SECOND_START] + b"QOR",
    "empty.qv": b"",
}
RUNS = [["-t"], ["-tv"], ["-tvv"], ["-dc"], ["-dcvv"], ["-l"], ["-lv"], ["-lvv"],
        ["-t", "-a"], ["-dc", "--loose-trailing"]]


def as_qorvfix(stderr):
    return re.sub(r"(?m)^qorv: ", "qorvfix: ", stderr)


def run_both(binary, args, directory, stdin=b""):
    return (run_program(qorv_binary(), args, directory, stdin),
            run_program(binary, args, directory, stdin))


def same_as_qorv(binary):
    """Every run on every fixture, one file at a time and all of them at once."""
    failures = []
    with tmp_directory() as tmp:
        for name, content in FIXTURES.items():
            (Path(tmp) / name).write_bytes(content)
        lists = [[name] for name in FIXTURES] + [list(FIXTURES)]
        for args in RUNS:
            for names in lists:
                (q_status, q_out, q_err), (status, out, err) = run_both(binary, args + names, tmp)
                if (status, out, err) != (q_status, q_out, as_qorvfix(q_err)):
                    failures.append(f"{args + names}: qorvfix {status} {err!r}, "
                                    f"qorv {q_status} {q_err!r}"
                                    + ("" if out == q_out else ", other output"))
    return failures


def decompressed_files_as_qorv(binary):
    """Decompressing into files: the same outputs left, the same inputs removed."""
    failures = []
    for name, content in FIXTURES.items():
        results = []
        for program in (qorv_binary(), binary):
            with tmp_directory() as tmp:
                directory = Path(tmp)
                (directory / name).write_bytes(content)
                status, _, _ = run_program(program, ["-d", name], directory)
                results.append((status, {p.name: p.read_bytes() for p in directory.iterdir()}))
        if results[0] != results[1]:
            failures.append(f"{name}: qorv leaves {results[0][0]} {sorted(results[0][1])}, "
                            f"qorvfix {results[1][0]} {sorted(results[1][1])}")
    return failures


def final_code_shown(binary):
    """A member whose last stream bytes were changed without changing its data
    leaves a non-zero final code, which only qorvfix shows, at -v."""
    member = MEMBERS[0]
    with tmp_directory() as tmp:
        path = Path(tmp) / "f.qv"
        for back in range(21, 27):
            for mask in (1, 2, 0x10, 0x80):
                path.write_bytes(changed(member, len(member) - back, mask))
                (q_status, _, q_err), (status, _, err) = run_both(binary, ["-tv", "f.qv"], tmp)
                if q_status != 0:
                    continue
                if q_err != "  f.qv: ok\n":
                    return [f"qorv -tv says {q_err!r}"]
                expected = re.compile(r"  f\.qv: Range decoder final code is [0-9A-F]{8}\nok\n")
                if status != 0 or not expected.fullmatch(err):
                    return [f"qorvfix -tv: status {status}, {err!r}"]
                return []
    return ["no change of the last stream bytes kept the data"]


HEADER = "   dict   memb  trail    uncompressed      compressed   saved  name\n"
TABLE = " member      data_pos       data_size      member_pos     member_size\n"
# The second member's header broken: with -i the list shows its place as a gap.
BROKEN = MULTI[:SECOND_START] + b"XORV" + MULTI[SECOND_START + 4:]
THIRD_START = SECOND_START + len(MEMBERS[1])


def row(*numbers):
    return "%5d %15d %15d %15d %15d\n" % numbers


CASES = [
    Case("gap row with -i", ["-lvv", "-i", "b.qv"], files={"b.qv": BROKEN},
         stdout=(HEADER + "  64 KiB     2      0 %15d %15d %6.2f%%  b.qv\n"
                 % (29_000, len(BROKEN), 100 - 100 * len(BROKEN) / 29_000) + TABLE
                 + row(1, 0, 20_000, 0, SECOND_START)
                 + "  gap               -               - %15d %15d\n"
                 % (SECOND_START, len(MEMBERS[1]))
                 + row(3, 20_000, 9_000, THIRD_START, len(MEMBERS[2]))).encode()),
    Case("no gap without -i", ["-l", "b.qv"], files={"b.qv": BROKEN}, status=2,
         stderr=re.compile(r"qorvfix: b\.qv: [^\n]+\n")),
    Case("failed tests counted at -v", ["-tv", "m.qv", "d.qv", "c.qv"],
         files={"m.qv": MULTI, "d.qv": FIXTURES["damaged.qv"], "c.qv": FIXTURES["cut.qv"]},
         status=2, stderr=re.compile(r"  m\.qv: ok\n(?:.*\n)*"
                                     r"qorvfix: warning: 2 files failed the test\.\n")),
    Case("standard input", ["-d"], stdin=MULTI, stdout=b"".join(PARTS)),
]
CHECKS = [same_as_qorv, decompressed_files_as_qorv, final_code_shown]
