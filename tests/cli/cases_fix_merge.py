"""qorvfix --merge: damaged copies of one file merged into a correct one."""
import os
import pty
import random
import re
import subprocess
import sys
import termios
from pathlib import Path

from harness import (Case, give_input_attributes, has_input_attributes, qorv_binary,
                     random_data, text_data, tmp_directory)


def qorv(data, *options):
    return subprocess.run([qorv_binary(), "-c", *options], input=data, check=True,
                          stdout=subprocess.PIPE).stdout


def damaged(file, *changes):
    """The file with each (position, size, kind) stretch changed: "zero" clears
    it, "flip" inverts every byte, "random" puts seeded random bytes there."""
    out = bytearray(file)
    for pos, size, kind in changes:
        if kind == "zero":
            out[pos:pos + size] = bytes(size)
        elif kind == "flip":
            out[pos:pos + size] = bytes(b ^ 0xFF for b in out[pos:pos + size])
        else:
            out[pos:pos + size] = random.Random(pos).randbytes(size)
    return bytes(out)


def flip(*positions):
    return [(pos, 1, "flip") for pos in positions]


ONE6 = qorv(text_data(100_000), "-6")
ONE0 = qorv(text_data(100_000), "-0")
MIXED = qorv(random_data(20_000) + text_data(60_000), "-6")
PARTS = [qorv(text_data(30_000, seed=seed), "-6") for seed in (1, 2, 3)]
MULTI6 = b"".join(PARTS)
MULTI0 = b"".join(qorv(text_data(30_000, seed=seed), "-0") for seed in (1, 2, 3))
# Where the second and third members of MULTI6 begin.
M2 = len(PARTS[0])
M3 = M2 + len(PARTS[1])

MERGED = "Input files merged successfully.\n"
DELETING = "qorvfix: Deleting output file 'a_fixed.qv', if it exists.\n"
IDENTICAL_DAMAGE = "Member 1 is damaged and identical in all files. Merging is not possible.\n"


def merge_case(name, original, copies, options=("-v",), stdout=MERGED.encode(),
               output="a_fixed.qv"):
    """Copies (a list of change lists, one per copy) of `original` merge into
    it, and the copies are left as they were."""
    names = ["a.qv", "b.qv", "c.qv"][:len(copies)]
    files = {n: damaged(original, *changes) for n, changes in zip(names, copies)}
    return Case(name, ["-m", *options, *names], files=files, stdout=stdout,
                after={output: original, **files})


def trying(strategy, total):
    """A pattern of the -vv lines of one strategy, each ending in a newline."""
    details = {"block": r", block \d+        ", "position": r", position \d+        ",
               "combination": " "}[strategy]
    return rf"(  Trying variation \d+ of {total}{details}\n)+"


def vv_pattern(*parts):
    return re.compile("".join(parts).encode())


# Damage far apart in the middle of the one-member file.
A1, A2, A3 = 2000, 6000, 10000
def equal_gaps(first, count, gap, copies):
    """Single-byte damage at `count` positions `gap` apart, dealt out in turn
    to `copies` copies."""
    return [flip(*[first + gap * k for k in range(count) if k % copies == c])
            for c in range(copies)]


TOO_MANY_2 = equal_gaps(1000, 31, 300, 2)
TOO_MANY_3 = equal_gaps(1000, 20, 400, 3)
# The same damage in every copy, behind those areas: no choice mends it.
ALIKE = flip(12000)
TRYING_AREAS = r"(  Trying area \d+ of {areas}, file \d        \n)+"
CLUSTERED = [flip(*[1000 + 700 * k + d for k in range(5) for d in (0, 41)]),
             flip(*[1350 + 700 * k for k in range(8)])]

SUCCESS_CASES = [
    merge_case("two copies, level 6, zeroed stretches in different areas", ONE6,
               [[(A1, 40, "zero")], [(A2, 40, "zero")]]),
    merge_case("two copies, level 0, random bytes in different areas", ONE0,
               [[(A1, 40, "random")], [(A2, 300, "random")]]),
    merge_case("two copies, random and text data, second copy damaged first", MIXED,
               [[(A3, 16, "random")], [(A1, 4000, "zero")]]),
    merge_case("three copies, one area each", ONE6,
               [[(A1, 8, "random")], [(A2, 8, "random")], [(A3, 8, "random")]]),
    merge_case("three copies, a damage shared by two of them", ONE6,
               [[(A1, 8, "zero"), (A3, 4, "flip")], [(A2, 8, "zero")], [(A1, 8, "zero")]]),
    # The second and third copies are identical over the second member, the
    # first and second over the first.
    merge_case("three copies, two of them identical over a member", MULTI6,
               [[(M2 + 900, 8, "zero")], [(M2 + 100, 8, "zero"), (M3 + 50, 3, "zero")],
                [(M2 + 100, 8, "zero"), (50, 3, "random")]]),
    merge_case("several members, damage in different members", MULTI6,
               [[(M2 + 500, 30, "zero")], [(M3 + 900, 30, "random")]]),
    merge_case("several members, level 0, damage in the same member", MULTI0,
               [[(M2 + 300, 30, "zero")], [(M2 + 3000, 30, "zero")]]),
    merge_case("three copies of several members", MULTI6,
               [[(100, 10, "random"), (M3 + 2000, 5, "zero")], [(M2 + 100, 10, "random")],
                [(M3 + 100, 10, "random")]]),
    merge_case("a damaged trailer in one copy", MULTI6,
               [[(len(MULTI6) - 10, 4, "flip")], [(M2 + 700, 20, "zero")]]),
    merge_case("a damaged header in one copy", MULTI6,
               [[(M2, 4, "zero")], [(M3 + 700, 20, "random")]]),
    merge_case("a damaged middle trailer in one copy", MULTI6,
               [[(M2 - 12, 8, "random")], [(500, 20, "zero")]]),
    # Neither copy can be indexed alone: the index over both is used.
    merge_case("first header in one copy, last trailer in the other", MULTI6,
               [[(0, 4, "zero")], [(len(MULTI6) - 10, 4, "flip")]]),
    merge_case("the other copy's index used, the first's failing", ONE6,
               [[(len(ONE6) - 8, 1, "flip")], [(A2, 30, "random")]]),
    # A copy whose last header is damaged takes that member for trailing
    # data; the other copy holds the header, so the member is merged too.
    merge_case("last header damaged, the other copy's index good", MULTI6,
               [[(M3, 4, "zero")], [(M3 + 700, 20, "zero")]]),
    merge_case("last header damaged, the other copy's index failing", MULTI6,
               [[(M3, 4, "zero")], [(M3 + 700, 20, "zero"), (len(MULTI6) - 10, 4, "flip")]]),
    merge_case("output named with -o", ONE6, [[(A1, 10, "zero")], [(A2, 10, "zero")]],
               options=("-v", "-o", "out.qv"), output="out.qv"),
    merge_case("quiet at verbosity 0", ONE6, [[(A1, 10, "zero")], [(A2, 10, "zero")]],
               options=(), stdout=b""),
]

# The -vv lines name each strategy that runs.
STRATEGY_CASES = [
    # The first copy is damaged in the first area, the second in the second:
    # variation 2 (copy 1 in area 1, copy 0 in area 2) tests good at block 1.
    merge_case("block crossover", ONE6, [[(A1, 10, "zero")], [(A2, 10, "zero")]],
               options=("-vv",),
               stdout=b"Merging member 1 of 1  (2 errors)\n"
                      b"  Trying variation 1 of 2, block 1        \n"
                      b"  Trying variation 2 of 2, block 1        \n" + MERGED.encode()),
    # No crossover at one boundary mends copies damaged in areas 1 and 3 and
    # in area 2: combinations do.
    merge_case("combinations", ONE6, [flip(A1, A3), flip(A2)], options=("-vv",),
               stdout=vv_pattern(r"Merging member 1 of 1  \(3 errors\)\n", trying("block", 2),
                                 trying("combination", 8), MERGED)),
    # One area in a member of several: combinations first.
    merge_case("combinations of one area", MULTI6, [flip(M2 + 400), flip(M3 + 500)],
               options=("-vv",),
               stdout=vv_pattern(r"Merging member 2 of 3  \(1 error\)\n", trying("combination", 2),
                                 r"Merging member 3 of 3  \(1 error\)\n", trying("combination", 2),
                                 MERGED)),
    # Damage touching in one area, the first half in one copy and the second
    # half in the other: the crossover at a position inside the area.
    merge_case("position crossover", ONE6, [[(A1, 6, "flip")], [(A1 + 6, 6, "flip")]],
               options=("-vv",),
               stdout=vv_pattern(r"Merging member 1 of 1  \(1 error\)\n", trying("position", 2),
                                 MERGED)),
    # The first and third copies are identical over the second member.
    merge_case("position crossover, three copies", MULTI6,
               [[(M2 + 400, 6, "flip")], [(M2 + 406, 6, "flip")],
                [(M2 + 400, 6, "flip"), (M3 + 500, 1, "flip")]],
               options=("-vv",),
               stdout=vv_pattern(r"Merging member 2 of 3  \(1 error\)\n", trying("combination", 3),
                                 trying("position", 6), r"Merging member 3 of 3  \(1 error\)\n",
                                 trying("combination", 3), MERGED)),
    merge_case("combinations, then the position crossover, in a member of several", MULTI6,
               [[(M2 + 400, 6, "flip")], [(M2 + 406, 6, "flip")]], options=("-vv",),
               stdout=vv_pattern(r"Merging member 2 of 3  \(1 error\)\n", trying("combination", 2),
                                 trying("position", 2), MERGED)),
    # 18 areas whose closest pairs (the first copy's, 41 bytes apart) are
    # joined into 13 clusters; the areas as found are then chosen one by one.
    merge_case("clustering, then area by area", ONE6, CLUSTERED, options=("-vv",),
               stdout=vv_pattern(r"Merging member 1 of 1  \(18 errors\)\n",
                                 r"  18 errors have been grouped in 13 clusters.\n",
                                 trying("block", 2), TRYING_AREAS.format(areas=18), MERGED)),
    # A damaged magic byte makes an area in the header, which only the
    # combinations over the clusters may choose.
    merge_case("clustering, then combinations", ONE6,
               [CLUSTERED[0] + flip(1), CLUSTERED[1]], options=("-vv",),
               stdout=vv_pattern(r"Merging member 1 of 1  \(19 errors\)\n",
                                 r"  19 errors have been grouped in \d+ clusters.\n",
                                 trying("block", 2), trying("combination", r"\d+"), MERGED)),
    merge_case("too many areas for the combinations, two copies: area by area", ONE6,
               TOO_MANY_2),
    merge_case("too many areas for the combinations, three copies: area by area", ONE6,
               TOO_MANY_3),
    # Bytes 100, 101 and 103 differ (102 equal): one area; 100 and 103: two.
    merge_case("bytes 100, 101 and 103 make one area", ONE6, [flip(A3), flip(100, 101, 103)],
               options=("-vv",),
               stdout=vv_pattern(r"Merging member 1 of 1  \(2 errors\)\n", trying("block", 2),
                                 MERGED)),
    merge_case("bytes 100 and 103 make two areas", ONE6, [flip(A3), flip(100, 103)],
               options=("-vv",),
               stdout=vv_pattern(r"Merging member 1 of 1  \(3 errors\)\n", trying("block", 2),
                                 MERGED)),
]

A_B = {"a.qv": damaged(ONE6, (A1, 10, "zero")), "b.qv": damaged(ONE6, (A2, 10, "zero"))}
MULTI_A_B = {"a.qv": damaged(MULTI6, (M2 + 100, 10, "zero")),
             "b.qv": damaged(MULTI6, (M3 + 100, 10, "zero"))}


def refusal(name, args, files, status, stderr, stdout=b"", created=("a_fixed.qv",)):
    """A run that leaves every input as it was and makes no output."""
    return Case(name, args, files=files, status=status, stderr=stderr, stdout=stdout,
                after={**files, **{n: None for n in created}})


OVERLAP = {"a.qv": damaged(ONE6, (A1, 10, "zero")), "b.qv": damaged(ONE6, (A1 + 5, 10, "flip"))}
SAME_DAMAGE = damaged(MULTI6, (500, 5, "zero"))
SHARED_DAMAGE = damaged(ONE6, (A1, 10, "zero"))

REFUSAL_CASES = [
    refusal("the same name twice", ["-m", "a.qv", "b.qv", "a.qv"], A_B, 2,
            "qorvfix: a.qv: Input file given twice.\n"),
    refusal("identical copies", ["-m", "a.qv", "b.qv", "c.qv"],
            {**A_B, "c.qv": A_B["a.qv"]}, 2,
            "qorvfix: Input files 'a.qv' and 'c.qv' are identical.\n"),
    refusal("a missing copy", ["-m", "a.qv", "x.qv"], A_B, 1,
            "qorvfix: x.qv: Can't open input file: No such file or directory\n"),
    refusal("a directory as a copy", ["-m", "a.qv", "."], A_B, 1,
            "qorvfix: Input file '.' is not a regular file.\n"),
    refusal("different sizes", ["-m", "a.qv", "b.qv"],
            {"a.qv": damaged(ONE6, (len(ONE6) - 8, 1, "flip")), "b.qv": ONE6 + b"x"}, 2,
            "qorvfix: Sizes of input files 'a.qv' and 'b.qv' are different.\n"),
    refusal("good indexes of different sizes", ["-m", "a.qv", "b.qv"],
            {"a.qv": A_B["a.qv"], "b.qv": A_B["b.qv"] + b"x"}, 2,
            "qorvfix: Input files 'a.qv' and 'b.qv' are different.\n"),
    refusal("good indexes of different members", ["-m", "a.qv", "b.qv"],
            {"a.qv": PARTS[0] + PARTS[1], "b.qv": PARTS[1] + PARTS[0]}, 2,
            "qorvfix: Input files 'a.qv' and 'b.qv' are different.\n"),
    refusal("the format damaged in all copies", ["-m", "a.qv", "b.qv"],
            {"a.qv": damaged(ONE6, (0, 1, "flip")), "b.qv": damaged(ONE6, (1, 1, "flip"))}, 2,
            "qorvfix: Format damaged in all input files.\n"),
    refusal("a copy too short", ["-m", "a.qv", "b.qv"],
            {"a.qv": A_B["a.qv"], "b.qv": b"QORV\x01"}, 2,
            "qorvfix: b.qv: Input file is too short.\n"),
    refusal("one intact copy", ["-m", "-v", "a.qv", "b.qv"], {"a.qv": A_B["a.qv"], "b.qv": ONE6},
            0, "", stdout=b"File 'b.qv' has no errors. Recovery is not needed.\n"),
    refusal("one intact copy, quiet by default", ["-m", "a.qv", "b.qv"],
            {"a.qv": ONE6, "b.qv": A_B["b.qv"]}, 0, ""),
    refusal("the same damage in all copies of a member", ["-m", "a.qv", "b.qv"],
            {"a.qv": SAME_DAMAGE, "b.qv": damaged(SAME_DAMAGE, (M3 + 100, 10, "zero"))}, 2,
            IDENTICAL_DAMAGE + DELETING),
    refusal("the same damage in the one member, trailing data differing",
            ["-m", "a.qv", "b.qv"],
            {"a.qv": damaged(ONE6, (A1, 4, "zero")) + b"tail 1",
             "b.qv": damaged(ONE6, (A1, 4, "zero")) + b"tail 2"}, 2,
            IDENTICAL_DAMAGE + DELETING),
    refusal("too many damaged blocks for two copies", ["-m", "a.qv", "b.qv"],
            {n: damaged(ONE6, *c, *ALIKE) for n, c in zip(["a.qv", "b.qv"], TOO_MANY_2)}, 2,
            "qorvfix: Too many damaged blocks. Merging is not possible.\n" + DELETING),
    refusal("too many damaged blocks for three copies", ["-m", "a.qv", "b.qv", "c.qv"],
            {n: damaged(ONE6, *c, *ALIKE) for n, c in zip(["a.qv", "b.qv", "c.qv"], TOO_MANY_3)},
            2,
            "qorvfix: Too many damaged blocks. Try merging fewer files.\n" + DELETING),
    refusal("overlapping error areas", ["-m", "a.qv", "b.qv"], OVERLAP, 2,
            "qorvfix: Some error areas overlap. Merging is not possible.\n" + DELETING),
    refusal("overlapping error areas listed at -vvv", ["-m", "-vvv", "a.qv", "b.qv"], OVERLAP, 2,
            f"area  1 from position {A1:6} to {A1 + 14:6}\n"
            "qorvfix: Some error areas overlap. Merging is not possible.\n" + DELETING,
            stdout=None),
    # Damage shared by both copies before the areas: every pair of the block
    # crossover gives up at its first block, and the first combination ends
    # the combinations.
    refusal("decoding failing before the first area", ["-m", "-vv", "a.qv", "b.qv"],
            {"a.qv": damaged(SHARED_DAMAGE, *flip(A2)), "b.qv": damaged(SHARED_DAMAGE, *flip(A3))},
            2, "qorvfix: Some error areas overlap. Merging is not possible.\n" + DELETING,
            stdout=b"Merging member 1 of 1  (2 errors)\n"
                   b"  Trying variation 1 of 2, block 1        \n"
                   b"  Trying variation 2 of 2, block 1        \n"
                   b"  Trying variation 1 of 4 \n"),
    refusal("an existing output", ["-m", "a.qv", "b.qv"], {**A_B, "a_fixed.qv": b"keep"}, 1,
            "qorvfix: Output file 'a_fixed.qv' already exists. Use '--force' to overwrite it.\n",
            created=()),
    # With --force, an output that is one of the copies is refused before
    # anything is written to it.
    refusal("the default output is the second copy", ["-m", "-f", "a.qv", "a_fixed.qv"],
            {"a.qv": A_B["a.qv"], "a_fixed.qv": A_B["b.qv"]}, 1,
            "qorvfix: Output file 'a_fixed.qv' is the input file.\n", created=()),
    refusal("the output named with -o is a copy", ["-m", "-f", "-o", "b.qv", "a.qv", "b.qv"],
            A_B, 1, "qorvfix: Output file 'b.qv' is the input file.\n"),
    refusal("the output is a link to a copy", ["-m", "-f", "-o", "l.qv", "a.qv", "b.qv"],
            A_B, 1, "qorvfix: Output file 'l.qv' is the input file.\n"),
]
REFUSAL_CASES[-1].setup = lambda directory: (directory / "l.qv").symlink_to("b.qv")

OUTPUT_CASES = [
    Case("the output of a .tar.qv gets the first input's attributes", ["-m", "d.tar.qv", "e.qv"],
         files={"d.tar.qv": A_B["a.qv"], "e.qv": A_B["b.qv"]},
         setup=give_input_attributes("d.tar.qv"), check=has_input_attributes("d_fixed.tar.qv"),
         after={"d_fixed.tar.qv": ONE6}),
    Case("a forced output overwritten", ["-m", "-f", "a.qv", "b.qv"],
         files={**MULTI_A_B, "a_fixed.qv": b"old"}, after={"a_fixed.qv": MULTI6}),
]

CASES = SUCCESS_CASES + STRATEGY_CASES + REFUSAL_CASES + OUTPUT_CASES


def terminal_output(binary, args, files):
    """Standard output of a run on a terminal that does not turn line ends
    into carriage return and line end."""
    with tmp_directory() as tmp:
        for name, content in files.items():
            (Path(tmp) / name).write_bytes(content)
        master, slave = pty.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        proc = subprocess.Popen([Path(binary).name, *args], executable=binary, cwd=tmp,
                                stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        text = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program has closed its side
                break
            if not chunk:
                break
            text += chunk
        os.close(master)
        return proc.wait(timeout=60), text


def progress_lines_on_a_terminal(binary):
    """On a terminal each "Trying" line overwrites the last, and one line
    end follows each strategy that printed, area by area too."""
    runs = [
        ([damaged(ONE6, *flip(A1, A3)), damaged(ONE6, *flip(A2))],
         rb"Merging member 1 of 1  \(3 errors\)\n"
         rb"(  Trying variation \d of 2, block \d        \r)+\n"
         rb"(  Trying variation \d of 8 \r)+\n"),
        ([damaged(ONE6, *changes) for changes in CLUSTERED],
         rb"Merging member 1 of 1  \(18 errors\)\n"
         rb"  18 errors have been grouped in 13 clusters.\n"
         rb"(  Trying variation \d of 2, block \d+        \r)+\n"
         rb"(  Trying area \d+ of 18, file \d        \r)+\n"),
    ]
    failures = []
    for copies, lines in runs:
        files = dict(zip(["a.qv", "b.qv"], copies))
        status, text = terminal_output(binary, ["-m", "-vv", "a.qv", "b.qv"], files)
        if status != 0 or not re.compile(lines + MERGED.encode()).fullmatch(text):
            failures.append(f"status {status}, terminal {text!r}")
    return failures


def random_copies(binary):
    """A sample of the merge driver's cases: copies of small files damaged
    at random anywhere end well, and are left as they were."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fuzz"))
    import merge_driver
    failures = []
    for seed in range(1, 41):
        _, case_failures = merge_driver.run_case(binary, qorv_binary(), seed)
        failures += [f"seed {seed}: {failure}" for failure in case_failures]
    return failures


CHECKS = [progress_lines_on_a_terminal, random_copies]
