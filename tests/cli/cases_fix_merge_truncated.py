"""qorvfix --merge with copies cut short: a copy that ends inside the
file's members takes part for the members it holds whole; the longest
copies say how long the file is. Other copies of another size are refused
as before.
"""
from cases_fix_merge import DELETING, M2, M3, MERGED, MULTI6, PARTS, damaged, refusal
from harness import Case

ONLY_HOLDER = ("Member 3 is damaged in the only file that holds it whole. "
               "Merging is not possible.\n")


def cut_case(name, files, args=("-v",), stdout=MERGED.encode()):
    """The copies (name -> bytes) merge into MULTI6 and are left as they were."""
    return Case(name, ["-m", *args, *files], files=files, stdout=stdout,
                after={"a_fixed.qv": MULTI6, **files})


CASES = [
    cut_case("a copy cut inside member 3 mends member 1 of the whole one",
             {"a.qv": damaged(MULTI6, (300, 40, "zero")), "b.qv": MULTI6[:M3 + 500]}),
    cut_case("the copy cut short given first: the output starts as the whole one",
             {"a.qv": MULTI6[:M3 + 10], "b.qv": damaged(MULTI6, (M2 + 200, 30, "flip"))}),
    cut_case("a copy cut at a member's end, its own index good",
             {"a.qv": damaged(MULTI6, (M2 + 200, 30, "zero")), "b.qv": MULTI6[:M3]}),
    cut_case("three copies, the cut one damaged too",
             {"a.qv": damaged(MULTI6, (100, 20, "zero"), (M3 + 300, 20, "zero")),
              "b.qv": damaged(MULTI6, (M2 + 400, 20, "flip")),
              "c.qv": damaged(MULTI6[:M3 + 50], (M2 + 900, 20, "zero"))},
             args=(), stdout=b""),
    refusal("a whole copy intact: the cut one is not taken for it", ["-m", "-v", "a.qv", "b.qv"],
            {"a.qv": MULTI6[:M3 + 500], "b.qv": MULTI6}, 0, "",
            stdout=b"File 'b.qv' has no errors. Recovery is not needed.\n"),
    refusal("damage behind the cut, in the only whole copy", ["-m", "a.qv", "b.qv"],
            {"a.qv": damaged(MULTI6, (M3 + 300, 20, "zero")), "b.qv": MULTI6[:M3 + 500]}, 2,
            ONLY_HOLDER + DELETING),
    refusal("a copy cut inside the first member", ["-m", "a.qv", "b.qv"],
            {"a.qv": damaged(MULTI6, (M2 + 300, 20, "zero")), "b.qv": MULTI6[:M2 - 1]}, 2,
            "qorvfix: Sizes of input files 'a.qv' and 'b.qv' are different.\n"),
    refusal("a shorter copy whose own index lists other members", ["-m", "a.qv", "b.qv"],
            {"a.qv": PARTS[1], "b.qv": damaged(MULTI6, (M3 + 300, 20, "zero"))}, 2,
            "qorvfix: Input files 'a.qv' and 'b.qv' are different.\n"),
]
