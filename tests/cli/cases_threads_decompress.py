"""qorv -d and -t with several threads against -n 1: the decompression and
trailing-data tables run both ways, and multi-member files, clean and
damaged in every way a member can be, from a file (through the member
index) and from standard input (members found as they stream in)."""
import re

import cases_decompress
import cases_signals
import cases_tails
from harness import Case, make_member, random_data, text_data
from threads_compare import comparison, decodes

PARTS = [text_data(3000, seed=1), random_data(700, 2), b"", text_data(9000, seed=3),
         text_data(40, seed=4), text_data(5000, seed=5), random_data(1500, 6)]
# The fourth member's dictionary is smaller than its data: it wraps.
MEMBERS = [make_member(part, 4096 if i == 3 else 1 << 16) for i, part in enumerate(PARTS)]
MULTI = b"".join(MEMBERS)
STARTS = [sum(len(m) for m in MEMBERS[:i]) for i in range(len(MEMBERS) + 1)]


def changed(data, pos, mask=0x55):
    return data[:pos] + bytes([data[pos] ^ mask]) + data[pos + 1:]


def in_member(k, offset):
    """The file position `offset` bytes into member k (negative: from its end)."""
    return STARTS[k] + offset if offset >= 0 else STARTS[k + 1] + offset


def fake_member(stream):
    """A header, `stream` and a trailer whose member size fits: it looks like a
    member where the members are found by their trailers."""
    size = 6 + len(stream) + 20
    return b"QORV\x01\x10" + stream + bytes(12) + size.to_bytes(8, "little")


# The third-to-last member's header says 4 KiB while its stream reaches 64 KiB back.
NARROW = make_member(text_data(9000, seed=3), 1 << 16)
NARROW = NARROW[:5] + b"\x0c" + NARROW[6:]

FILES = {
    "clean": MULTI,
    "empty members": MEMBERS[2] * 3 + MULTI + MEMBERS[2],
    "crc": changed(MULTI, in_member(3, -20)),
    "data size": changed(MULTI, in_member(4, -16), 1),
    "member size": changed(MULTI, in_member(5, -8), 1),
    "stream byte": changed(MULTI, in_member(3, 40)),
    "first member": changed(MULTI, in_member(0, 30)),
    "last member": changed(MULTI, in_member(6, 30)),
    "bad version": changed(MULTI, in_member(4, 4), 3),
    "bad dictionary": MULTI[:in_member(4, 5)] + b"\x1e" + MULTI[in_member(4, 6):],
    "magic": changed(MULTI, in_member(2, 1)),
    "cut in a stream": MULTI[:in_member(5, 30)],
    "cut in a trailer": MULTI[:in_member(5, -7)],
    "cut at a member end": MULTI[:STARTS[4]],
    "cut in a header": MULTI[:in_member(4, 3)],
    "narrow dictionary": MULTI[:STARTS[4]] + NARROW + MULTI[STARTS[4]:],
    "fake member after": MULTI + fake_member(b"\xff" * 30),
    "fake member inside": MULTI[:STARTS[2]] + fake_member(bytes(40)) + MULTI[STARTS[2]:],
    "garbage between": MULTI[:STARTS[3]] + b"garbage" + MULTI[STARTS[3]:],
    "trailing text": MULTI + b"trailing text\n",
}
OPTIONS = [["-t"], ["-tvv"], ["-dc"], ["-dcvvvv"], ["-d"], ["-dkv"], ["-tq"], ["-t", "-a"],
           ["-dc", "--loose-trailing"]]

MULTI_CASES = [
    Case(f"{name} {' '.join(options)}", options + ["f.qv"], files={"f.qv": contents})
    for name, contents in FILES.items() for options in OPTIONS
] + [
    Case(f"{name} from stdin {' '.join(options)}", options, stdin=contents)
    for name, contents in FILES.items() for options in (["-t"], ["-dcvv"])
] + [
    Case(f"tail {tail[:8]!r} {' '.join(options)}", ["-tvv"] + options + ["t.qv"],
         files={"t.qv": MULTI + tail})
    for tail, options, _, _ in cases_tails.TAIL_TABLE
] + [
    Case(f"tail {tail[:8]!r} from stdin {' '.join(options)}", ["-dc"] + options, stdin=MULTI + tail)
    for tail, options, _, _ in cases_tails.TAIL_TABLE
] + [
    Case(f"first member {contents[:7]!r} {source} -tv", ["-tv"] + names, files={"f.qv": contents},
         stdin=contents)
    for contents, _ in cases_tails.FIRST_MEMBER_TABLE + [(MEMBERS[0][:7], "")]
    for source, names in (("from stdin", []), ("as a file", ["f.qv"]))
] + [
    Case("several files, one damaged", ["-tv", "a.qv", "b.qv", "c.qv"],
         files={"a.qv": MULTI, "b.qv": FILES["stream byte"], "c.qv": MULTI}),
    Case("several files to stdout", ["-dc", "a.qv", "-", "c.qv"],
         files={"a.qv": MULTI, "c.qv": FILES["clean"] + MULTI}, stdin=MULTI),
]


def damaged_copies(file, step, cut_step):
    """Every step-th byte changed, and cuts every cut_step bytes."""
    for pos in range(0, len(file), step):
        yield f"byte {pos}", changed(file, pos)
    for size in range(1, len(file), cut_step):
        yield f"cut to {size}", file[:size]


SMALL = b"".join(make_member(text_data(300, seed=i)) for i in range(5))
SWEEP_CASES = [
    Case(f"sweep {label} {' '.join(options)}", options, files={"f.qv": damaged}, stdin=damaged)
    for label, damaged in damaged_copies(SMALL, 13, 29)
    for options in (["-t", "f.qv"], ["-dc"])
]

TABLE_CASES = [case for case in cases_decompress.CASES + cases_tails.CASES if decodes(case.args)]



def interrupted_with_workers(binary):
    """The signal runs that decompress two members, on four workers: the
    output deleted, status 1, the one message, the input kept."""
    failures = []
    for args, on_stdin, sig, output in cases_signals.FILE_RUNS:
        if "-d" in args:
            failures += [f"{' '.join(args)} {sig.name}: {f}" for f in cases_signals.interrupt_file_run(
                binary, ["-n", "4"] + args, on_stdin, sig, output)]
    return failures


CHECKS = [comparison(case) for case in MULTI_CASES + SWEEP_CASES + TABLE_CASES] + [
    interrupted_with_workers]
