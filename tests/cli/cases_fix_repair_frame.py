"""Single-byte repair (-R) of a member's frame: one wrong byte in the magic
or version of a header, or anywhere in a trailer, is put right even where
it hides members from the index; the copy is the original file. Two wrong
bytes, or a member that does not decode, leave the file refused as before.
"""
import re

from cases_fix_repair import DATA, SECOND, changed, compress, repair_failures
from harness import Case, random_data, text_data

THIRD = text_data(5000, 3) + random_data(2000, 4)
CONTENTS = (DATA, SECOND, THIRD)
FRAME_OFFSETS = list(range(5)) + [-20 + i for i in range(20)]
# A value for every bit: low and high bytes of each size field both get
# small and large changes.
XORS = (0x01, 0x80, 0x55, 0xFF, 0x10)


def members(level):
    return [compress(data, level) for data in CONTENTS]


def frame_changes(file, start, size):
    """Every frame byte of the member at start, each changed on its own."""
    for n, offset in enumerate(FRAME_OFFSETS):
        pos = start + (offset if offset >= 0 else size + offset)
        yield {pos: file[pos] ^ XORS[n % len(XORS)]}


def repairs_every_frame_byte(binary):
    failures = []
    for level in ("-0", "-6", "-9"):
        parts = members(level)
        layouts = [("one member", [parts[0]], 0)] + [
            (f"member {i + 1} of 3", parts, i) for i in range(3)]
        for layout, chosen, which in layouts:
            file = b"".join(chosen)
            start = sum(len(p) for p in chosen[:which])
            data = b"".join(CONTENTS[:len(chosen)])
            for change in frame_changes(file, start, len(chosen[which])):
                failures += [f"{level} {layout}, pos {list(change)[0] - start}: {f}"
                             for f in repair_failures(binary, file, data, change)]
    return failures


def size_256_member():
    """(data, member) for a member of exactly 256 bytes, so that adding its
    size to another member's changes one byte of that."""
    for n in range(150, 260):
        data = random_data(n, 11)
        member = compress(data, "-0")
        if len(member) == 256:
            return data, member
    raise AssertionError("no data size gives a 256-byte member")


def repairs_size_pointing_at_a_header(binary):
    """The last member's size grown by the first member's 256 bytes: the
    index takes both for one member, which checks but ends too early."""
    data, first = size_256_member()
    file = first + compress(THIRD, "-6")
    pos = len(file) - 7  # the second byte of the member size
    assert file[pos] < 255
    return repair_failures(binary, file, data + THIRD, {pos: file[pos] + 1})


A, B, C = members("-6")
THREE = A + B + C
MAGIC_1 = {len(A) + 1: ord("X")}  # member 2's magic
SIZE_OF_C = {len(THREE) - 3: 0x40}  # a high byte of member 3's size
CRC_OF_A = {len(A) - 19: A[-19] ^ 0x08}
VERSION_OF_B = {len(A) + 4: 2}
STREAM_OF_B = {len(A) + 900: THREE[len(A) + 900] ^ 0x21}
LOOKALIKE = b"QORW\x01" + bytes(range(40))  # one byte from a header, but no member
TRAILING = b"trailing bytes\n"


def both(*changes):
    merged = {}
    for change in changes:
        merged.update(change)
    return merged


CASES = [
    Case("a wrong magic byte: member behind it repaired, said at -vv", ["-vv", "-R", "f.qv"],
         files={"f.qv": changed(THREE, MAGIC_1)},
         stdout=f"Repairing member 2 of 3  (header byte at pos = {len(A) + 1})\n"
                "Copy of input file repaired successfully.\n".encode(),
         after={"f_fixed.qv": THREE}),
    Case("a wrong member size: the file's last member repaired, said at -vv",
         ["-vv", "-R", "f.qv"], files={"f.qv": changed(THREE, SIZE_OF_C)},
         stdout=f"Repairing member 3 of 3  (trailer byte at pos = {len(THREE) - 3})\n"
                "Copy of input file repaired successfully.\n".encode(),
         after={"f_fixed.qv": THREE}),
    Case("a wrong version byte, forced over an old output", ["-R", "-f", "f.qv"],
         files={"f.qv": changed(THREE, VERSION_OF_B), "f_fixed.qv": b"old"},
         after={"f_fixed.qv": THREE}),
    Case("frame repair with the default name present: refused", ["-R", "f.qv"],
         files={"f.qv": changed(THREE, SIZE_OF_C), "f_fixed.qv": b"old"}, status=1,
         stderr="qorvfix: Output file 'f_fixed.qv' already exists. Use '--force' to overwrite it.\n",
         after={"f_fixed.qv": b"old"}),
    Case("two wrong frame bytes: refused as the index says", ["-R", "f.qv"],
         files={"f.qv": changed(THREE, both({2: ord("X")}, SIZE_OF_C))}, status=2,
         stderr="qorvfix: f.qv: Bad magic number (file not in qorv format).\n",
         after={"f_fixed.qv": None}),
    Case("a wrong magic byte and a wrong CRC elsewhere: refused", ["-R", "f.qv"],
         files={"f.qv": changed(THREE, both(MAGIC_1, CRC_OF_A))}, status=2,
         stderr="qorvfix: f.qv: Bad header at pos %d\n" % len(A), after={"f_fixed.qv": None}),
    Case("a wrong version byte in a member that does not decode: refused", ["-R", "f.qv"],
         files={"f.qv": changed(THREE, both(VERSION_OF_B, STREAM_OF_B))}, status=2,
         stderr="qorvfix: f.qv: Bad header at pos %d\n" % len(A), after={"f_fixed.qv": None}),
    Case("trailing data one byte from a header, but no member: nothing to repair",
         ["-v", "-R", "f.qv"], files={"f.qv": THREE + LOOKALIKE},
         stdout=b"Input file has no errors. Recovery is not needed.\n", after={"f_fixed.qv": None}),
    Case("a wrong magic byte with trailing data behind the file: refused as before",
         ["-R", "f.qv"], files={"f.qv": changed(A + TRAILING, {0: ord("X")})}, status=2,
         stderr="qorvfix: f.qv: Bad magic number (file not in qorv format).\n",
         after={"f_fixed.qv": None}),
]

CHECKS = [repairs_every_frame_byte, repairs_size_pointing_at_a_header]
