"""The debugging operations: the packet listing (-X) read back into the data
it describes, decompression with one byte changed (-W), the largest
error-detection delay (-Y) and the test repair of one damaged byte (-Z).
None of them changes the file.
"""
import os
import re
from pathlib import Path

from harness import (DICT_512_MIB, Case, address_space_limit, qorv_binary, random_data, run_program,
                     text_data, tmp_directory)

QORV = qorv_binary()
# A random stretch repeats 4500 bytes back: the smallest dictionary is too
# small.
REPEATED = random_data(4500)
FIRST_DATA = text_data(3000) + bytes(range(256)) + REPEATED + REPEATED
SECOND_DATA = text_data(2000, 4)
SMALL_DATA = text_data(700, 6)
TRAILING = b"trailing bytes\n"


def compress(data, level="-6"):
    with tmp_directory() as tmp:
        status, out, err = run_program(QORV, [level, "-c"], tmp, stdin=data)
    assert status == 0, err
    return out


def changed(file, pos, value):
    return file[:pos] + bytes([value]) + file[pos + 1:]


FIRST, SECOND, SMALL = compress(FIRST_DATA), compress(SECOND_DATA), compress(SMALL_DATA)
TWO = FIRST + SECOND + TRAILING
CRC1 = len(FIRST) - 20  # the first byte of the first member's CRC

# One packet line of the listing, after mpos and dpos.
BYTE = r"(?:'.' |    )\(0x([0-9A-F]{2})\)"
PACKET_LINES = {
    "literal": re.compile(rf" literal {BYTE}(?:, match byte +(\d+) {BYTE})?"),
    "shortrep": re.compile(rf"shortrep {BYTE} +(\d+) \( *(\d+)\)"),
    "copy": re.compile(r" (?:rep[0-3] |match) +(\d+), *(\d+) \( *(-?\d+)\) \"(.*)\""),
    "marker": re.compile(r" marker code '(\d+)'"),
    "trailer": re.compile(r" member trailer"),
}


def dotted(data):
    return bytes(b if 0x20 <= b <= 0x7E or b >= 0xA0 else ord(".") for b in data)


def read_listing(text, members):
    """Rebuilds the data from a listing of whole members, checking every
    position and copy on the way. Returns (data, failures)."""
    data, failures = bytearray(), []
    blocks = text.split(b"\n\n")
    if len(blocks) != len(members):
        return data, [f"{len(blocks)} blocks for {len(members)} members"]
    for number, (block, (mpos, msize)) in enumerate(zip(blocks, members), 1):
        lines = block.decode("latin-1").split("\n")
        heading = (f"Decoding LZMA packets in member {number} of {len(members)}  "
                   f"(mpos = {mpos}, msize = {msize})")
        if lines[:2] != [heading, "  mpos   dpos"]:
            failures.append(f"member {number}: heading {lines[:2]}")
        last_mpos = mpos + 7
        for line in lines[2:]:
            if line in ("", "Done."):
                continue
            where = re.match(r" *(\d+) +(\d+) ", line)
            rest = where and line[where.end():]
            kind = where and next((k for k, p in PACKET_LINES.items() if p.fullmatch(rest)), None)
            if not kind:
                failures.append(f"unknown line {line!r}")
                break
            packet_mpos, dpos = int(where.group(1)), int(where.group(2))
            fields = PACKET_LINES[kind].fullmatch(rest).groups()
            if dpos != len(data) or packet_mpos < last_mpos or packet_mpos > mpos + msize:
                failures.append(f"positions in {line!r}")
                break
            last_mpos = packet_mpos
            if kind == "literal":
                if fields[1] is not None and data[int(fields[1])] != int(fields[2], 16):
                    failures.append(f"match byte in {line!r}")
                data.append(int(fields[0], 16))
            elif kind == "shortrep":
                distance, source = int(fields[1]), int(fields[2])
                if source != dpos - distance or data[source] != int(fields[0], 16):
                    failures.append(f"repeat in {line!r}")
                data.append(data[source])
            elif kind == "copy":
                distance, length, source = int(fields[0]), int(fields[1]), int(fields[2])
                if source != dpos - distance:
                    failures.append(f"source in {line!r}")
                for k in range(length):
                    data.append(data[source + k])
                if dotted(data[-length:]) != fields[3].encode("latin-1"):
                    failures.append(f"copied bytes in {line!r}")
            elif kind == "trailer" and packet_mpos != mpos + msize - 20:
                failures.append(f"trailer position in {line!r}")
    return data, failures


def listing_matches_data(binary):
    """-X of two members and trailing data describes exactly their data."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(TWO)
        status, out, err = run_program(binary, ["-v", "-X", "f.qv"], directory)
        if (directory / "f.qv").read_bytes() != TWO:
            return ["the file changed"]
    if status != 0 or err or not out.endswith(b"\nDone.\n"):
        return [f"status {status}, {err!r}, ends {out[-40:]!r}"]
    data, failures = read_listing(out, [(0, len(FIRST)), (len(FIRST), len(SECOND))])
    if bytes(data) != FIRST_DATA + SECOND_DATA:
        failures.append(f"the listing makes {len(data)} other bytes")
    return failures


def listing_of(binary, file, args):
    with tmp_directory() as tmp:
        (Path(tmp) / "f.qv").write_bytes(file)
        return run_program(binary, args + ["f.qv"], tmp)


def patched_listing(binary):
    """A patch in trailing data changes nothing; one in the CRC is listed
    first and ends the listing with a trailer error."""
    failures = []
    _, plain, _ = listing_of(binary, TWO, ["-v", "-X"])
    status, out, err = listing_of(binary, TWO, ["-v", f"-X{len(TWO) - 3},0"])
    if (status, out, err) != (0, plain, ""):
        failures.append(f"trailing data patched: status {status}, {err!r}")
    status, out, err = listing_of(binary, TWO, ["-v", f"-X{CRC1},+1"])
    lines = out.decode("latin-1").split("\n")
    change = f"Byte at pos {CRC1} changed from 0x{FIRST[CRC1]:02X} to 0x{(FIRST[CRC1] + 1) % 256:02X}"
    if status != 2 or err or lines[2] != change or lines[-3:] != [
            f"{CRC1:6d} {len(FIRST_DATA):6d}  member trailer", "trailer error", ""]:
        failures.append(f"CRC patched: status {status}, {err!r}, {lines[2:3]} ... {lines[-3:]}")
    elif plain.split(b"\n\n")[0].split(b"\n")[2:] != out.split(b"\n")[3:-2]:
        failures.append("CRC patched: other packets")
    return failures


def delay_positions(binary):
    """-Y over the end of the first member and the start of the second: the
    CRC byte's delay reaches the end at once, and in the second member only
    the positions from 7 on are tried."""
    file = FIRST + SECOND
    start = CRC1
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(file)
        status, out, err = run_program(binary, ["-vv", "-Y", f"{start},30", "f.qv"], directory)
        if (directory / "f.qv").read_bytes() != file:
            return ["the file changed"]
    text = out.decode("latin-1")
    first = (f"Finding max delay in member 1 of 2  (mpos = 0, msize = {len(FIRST)})\n"
             f"  Delays at position {start} \n"
             f"  New max delay 20 at position {start} (0x{(FIRST[start] + 1) % 256:02X})\n"
             f"Finding max delay in member 2 of 2  (mpos = {len(FIRST)}, msize = {len(SECOND)})\n")
    if status != 0 or err or not text.startswith(first) or not text.endswith("Done.\n"):
        return [f"status {status}, {err!r}, {text[:400]!r}"]
    # From position 7 on, until the range ends or a delay reaches the end.
    second = text[len(first):]
    tried = [int(p) for p in re.findall(r"Delays at position (\d+)", second)]
    delays = [int(d) for d in re.findall(r"New max delay (\d+)", second)]
    ended = tried and delays and tried[-1] - len(FIRST) + delays[-1] >= len(SECOND)
    if not tried or tried != list(range(len(FIRST) + 7, tried[-1] + 1)) or \
            not (tried[-1] == start + 29 or ended):
        return [f"positions {tried}, delays {delays}"]
    return []


def debug_repair_every_position(binary):
    """-Z flips each byte of a small member in turn: a change that decoding
    notices (qorv -t is the judge) is repaired, any other goes unnoticed.
    The header's first five bytes are not decoded at all."""
    failures = []
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(SMALL)
        for pos in range(len(SMALL)):
            if pos == 5:
                continue  # the dictionary size: cases of its own
            damaged = changed(SMALL, pos, SMALL[pos] ^ 0x55)
            seen = pos > 5 and run_program(QORV, ["-t"], directory, stdin=damaged)[0] != 0
            status, out, err = run_program(binary, ["-v", "-Z", f"{pos},f0x55", "f.qv"], directory)
            expected = b"Member repaired successfully.\n" if seen else \
                b"Member decompressed with no errors.\n"
            if (status, out, err) != (0, expected, ""):
                failures.append(f"position {pos}: status {status}, {out!r}, {err!r}")
        if (directory / "f.qv").read_bytes() != SMALL:
            failures.append("the file changed")
    return failures


def verbose_test_repair(binary):
    """-vv -Z tells the damage, where decoding failed and the delay."""
    pos = len(SMALL) // 2
    with tmp_directory() as tmp:
        (Path(tmp) / "f.qv").write_bytes(SMALL)
        status, out, err = run_program(binary, ["-vv", "-Z", f"{pos},0", "f.qv"], tmp)
    found = re.fullmatch(
        rf"Test repairing member 1 of 1  \(mpos = 0, msize = {len(SMALL)}\)\n"
        rf"  \(damage pos = {pos} \(0x{SMALL[pos]:02X}->0x00\), failure pos = (\d+), delay = (\d+) \)\n"
        r"((?:  Trying position \d+ \n)+)Member repaired successfully\.\n", out.decode("latin-1"))
    if status != 0 or err or not found:
        return [f"status {status}, {out!r}, {err!r}"]
    failure, delay = int(found.group(1)), int(found.group(2))
    tried = [int(p) for p in re.findall(r"position (\d+)", found.group(3))]
    expected = [11, 10, 9, 8, 7] + list(range(failure, pos - 1, -1))
    if delay != failure - pos or tried != expected:
        return [f"failure {failure}, delay {delay}, positions {tried[:8]}..."]
    return []


NOTHING = "qorvfix: f.qv: Nothing to do.\n"
FILES = {"f.qv": TWO}
DAMAGED_SMALL = changed(SMALL, 100, SMALL[100] ^ 0x55)

CASES = [
    Case("-X at verbosity 0: the packets without headings", ["-X", "f.qv"], files={"f.qv": SMALL},
         stdout=re.compile(rb"(?:(?! *Decoding|Done)[^\n]*\n)+"), after={"f.qv": SMALL}),
    Case("-W writes the data of every member", ["-W", f"{CRC1},{FIRST[CRC1]}", "f.qv"], files=FILES,
         stdout=FIRST_DATA + SECOND_DATA, after=FILES),
    Case("-W with the CRC changed: the data whole, status 2, no message",
         ["-W", f"{CRC1},f1", "f.qv"], files=FILES, status=2, stdout=FIRST_DATA, after=FILES),
    Case("-W stops at the damaged member, the ones before it whole",
         ["-W", f"{len(FIRST) + 100},f0x55", "f.qv"], files=FILES, status=2,
         stdout=re.compile(re.escape(FIRST_DATA) + rb".*", re.DOTALL), after=FILES),
    Case("-Y quiet", ["-Y", "100,20", "f.qv"], files=FILES, after=FILES),
    Case("-Y at -v says only Done", ["-v", "-Y", "100,20", "f.qv"], files=FILES, stdout=b"Done.\n"),
    Case("-Y past the last member", ["-Y", f"{len(FIRST) + len(SECOND)},10", "f.qv"], files=FILES,
         stderr=NOTHING),
    Case("-Z in trailing data", ["-Z", f"{len(TWO) - 2},0", "f.qv"], files=FILES, stderr=NOTHING),
    Case("-Z with the byte as it was", ["-v", "-Z", "200,+0", "f.qv"], files=FILES,
         stdout=b"Member decompressed with no errors.\n"),
    Case("-Z on a member already damaged", ["-v", "-Z", "50,0", "f.qv"],
         files={"f.qv": DAMAGED_SMALL}, status=1,
         stdout=re.compile(rb"Member 1 of 1 already damaged  \(failure pos = (1\d\d|[2-9]\d\d)\)\n"),
         after={"f.qv": DAMAGED_SMALL}),
    Case("-Z: dictionary size too small, repaired", ["-v", "-Z", "5,12", "f.qv"], files=FILES,
         stdout=b"Member repaired successfully.\n"),
    Case("-Z: dictionary size invalid, no trial decode", ["-vv", "-Z", "5,11", "f.qv"], files=FILES,
         stdout=(f"Test repairing member 1 of 2  (mpos = 0, msize = {len(FIRST)})\n"
                 f"  (damage pos = 5 (0x{FIRST[5]:02X}->0x0B), failure pos = 0, delay = -5 )\n"
                 "Member repaired successfully.\n").encode()),
    Case("-Z: dictionary size larger", ["-v", "-Z", f"5,{FIRST[5] + 1}", "f.qv"], files=FILES,
         stdout=b"Member decompressed with no errors.\n"),
    Case("-Z in the trailer: the failure told at the member's end, where it was found",
         ["-vv", "-Z", f"{len(SMALL) - 3},f0x55", "f.qv"], files={"f.qv": SMALL},
         stdout=re.compile(re.escape(
             f"Test repairing member 1 of 1  (mpos = 0, msize = {len(SMALL)})\n"
             f"  (damage pos = {len(SMALL) - 3} (0x{SMALL[-3]:02X}->0x{SMALL[-3] ^ 0x55:02X}), "
             f"failure pos = {len(SMALL)}, delay = 3 )\n".encode()) +
             rb"(?:  Trying position \d+ \n)+Member repaired successfully\.\n"),
         after={"f.qv": SMALL}),
]

# A trial's dictionary is as large as the member's data, not as the header
# says: 256 MiB of address space do for a header that asks for 512 MiB.
# Sanitizers reserve far more address space than the limit allows.
if not os.environ.get("QORV_SANITIZED"):
    BIG_HEADER = {"f.qv": SMALL[:5] + bytes([DICT_512_MIB]) + SMALL[6:]}
    CASES += [
        Case("-Z on a member whose header asks for 512 MiB",
             ["-v", "-Z", f"{len(SMALL) // 2},0", "f.qv"], files=BIG_HEADER,
             preexec=address_space_limit(256 << 20), stdout=b"Member repaired successfully.\n"),
        Case("-Y on a member whose header asks for 512 MiB", ["-v", "-Y", "100,20", "f.qv"],
             files=BIG_HEADER, preexec=address_space_limit(256 << 20), stdout=b"Done.\n"),
    ]

CHECKS = [listing_matches_data, patched_listing, delay_positions, debug_repair_every_position,
          verbose_test_repair]
