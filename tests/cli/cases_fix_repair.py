"""Single-byte repair (-R) of files made by qorv: one wrong byte in any
region of a member is found and put right in a copy, which differs from the
input in that byte only; what cannot be repaired is refused with no output.
"""
import os
import pty
import re
import termios
import threading
import tty
from pathlib import Path

from harness import (DICT_512_MIB, Case, address_space_limit, decompression_failures,
                     give_input_attributes, has_input_attributes, qorv_binary, random_data,
                     run_program, text_data, tmp_directory)

QORV = qorv_binary()
# Random stretches repeat 12000 bytes back: the member needs more than the
# smallest dictionary.
DATA = text_data(6000) + random_data(3000) + text_data(3000, 5) + random_data(3000)
SECOND = random_data(4500, 9) * 2 + text_data(1000, 9)
CANT_REPAIR = "qorvfix: Can't repair input file. Error is probably larger than 1 byte.\n"
SMALLEST_DICT = 0x0C  # 4 KiB
INVALID_DICT = 0x0B  # 2 KiB


def compress(data, level):
    with tmp_directory() as tmp:
        status, out, err = run_program(QORV, [level, "-c"], tmp, stdin=data)
    assert status == 0, err
    return out


def changed(file, changes):
    """file with the byte at each position of `changes` set to its value."""
    damaged = bytearray(file)
    for pos, value in changes.items():
        damaged[pos] = value
    return bytes(damaged)


def flipped(file, *positions):
    return changed(file, {pos: file[pos] ^ 0x55 for pos in positions})


def noticed(file):
    with tmp_directory() as tmp:
        return run_program(QORV, ["-t"], tmp, stdin=file)[0] != 0


def sample_offsets(member):
    """Offsets of one member to damage, a few of every region: byte 5 too
    small and invalid, the first stream bytes, the middle, the last stream
    bytes whose change decoding notices (the very last ones may not
    matter), and the trailer's CRC (the frame's other bytes have a group of
    their own). Maps offset -> new value."""
    size = len(member)
    offsets = {5: SMALLEST_DICT}
    for pos in (7, 8, 11, 12, 13, size // 2, size // 2 + 1, size - 20, size - 17):
        offsets[pos] = member[pos] ^ 0x55
    tail = [pos for pos in range(size - 21, size - 40, -1) if noticed(flipped(member, pos))]
    for pos in tail[:3]:
        offsets[pos] = member[pos] ^ 0x55
    return offsets


def repair_failures(binary, file, data, changes):
    """Runs -R on `file` damaged by `changes`; what is wrong with the result."""
    damaged = changed(file, changes)
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(damaged)
        status, out, err = run_program(binary, ["-R", "f.qv"], directory)
        fixed = directory / "f_fixed.qv"
        if status != 0 or out or err:
            return [f"status {status}, {out!r}, {err!r}"]
        if (directory / "f.qv").read_bytes() != damaged:
            return ["the input changed"]
        if not fixed.exists():
            return ["no output"]
        repaired = fixed.read_bytes()
    differing = [i for i in range(len(file)) if repaired[i] != damaged[i]] \
        if len(repaired) == len(damaged) else ["size"]
    if differing != sorted(changes):
        return [f"differs from the input at {differing[:5]}"]
    # Byte 5 may be repaired with another size that fits; any other byte
    # must come back as it was.
    if 5 not in changes and repaired != file:
        return ["not the original file"]
    return decompression_failures(QORV, repaired, data)


def repairs_every_region(binary):
    failures = []
    for level in ("-0", "-6", "-9"):
        first, second = compress(DATA, level), compress(SECOND, level)
        layouts = [("one member", first, 0, DATA), ("second of two", first + second, len(first),
                                                  DATA + SECOND)]
        for layout, file, start, data in layouts:
            member = file[start:start + (len(file) - start if start else len(first))]
            for offset, value in sample_offsets(member).items():
                failures += [f"{level} {layout}, offset {offset}: {f}" for f in
                             repair_failures(binary, file, data, {start + offset: value})]
        invalid = {5: INVALID_DICT}
        failures += [f"{level} invalid dictionary size: {f}"
                     for f in repair_failures(binary, first, DATA, invalid)]
    return failures


def repairs_two_members(binary):
    first, second = compress(DATA, "-6"), compress(SECOND, "-6")
    file = first + second
    changes = {300: file[300] ^ 1, len(first) + 400: file[len(first) + 400] ^ 0x80}
    return repair_failures(binary, file, DATA + SECOND, changes)


def read_terminal(master, sink):
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other end is closed
            return
        if not chunk:
            return
        sink.append(chunk)


def run_on_terminal(binary, args, directory):
    """Runs with standard output on a raw pseudo-terminal; (status, output)."""
    master, slave = pty.openpty()
    tty.setraw(slave, termios.TCSANOW)
    chunks = []
    reader = threading.Thread(target=read_terminal, args=(master, chunks))
    reader.start()
    try:
        status, _, err = run_program(binary, args, directory, stdout=slave)
    finally:
        os.close(slave)
        reader.join(timeout=60)
        os.close(master)
    return status, b"".join(chunks), err


def trial_lines(binary):
    """At -vv the trial lines end in '\\r' on a terminal, with one newline
    after the member's search, and in '\\n' on a pipe; the positions run
    11 down to 7, then from the failure position down to the damage."""
    file = compress(DATA, "-6")
    damage = 700
    damaged = flipped(file, damage)
    failures = []
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(damaged)
        for terminal in (True, False):
            args = ["-R", "-vv", "-f", "f.qv"]
            if terminal:
                status, out, err = run_on_terminal(binary, args, directory)
                ending, closing = "\r", "\n"
            else:
                status, out, err = run_program(binary, args, directory)
                ending, closing = "\n", ""
            text = out.decode("latin-1")
            pattern = (r"Repairing member 1 of 1  \(failure pos = (\d+)\)\n"
                       rf"((?:  Trying position \d+ {ending})+){closing}"
                       r"Copy of input file repaired successfully\.\n")
            found = re.fullmatch(pattern, text)
            where = "terminal" if terminal else "pipe"
            if status != 0 or err or not found:
                failures.append(f"{where}: status {status}, {text!r}, {err!r}")
                continue
            tried = [int(p) for p in re.findall(r"position (\d+)", found.group(2))]
            failure_pos = int(found.group(1))
            expected = [11, 10, 9, 8, 7] + list(range(failure_pos, damage - 1, -1))
            if failure_pos < damage or tried != expected:
                failures.append(f"{where}: positions {tried[:8]}..., failure at {failure_pos}")
    return failures


ONE = compress(DATA, "-6")
TWO = ONE + compress(SECOND, "-6")
DAMAGED = flipped(ONE, 900)
TRAILING = b"trailing bytes\n"

CASES = [
    Case("a clean file needs nothing", ["-v", "-R", "f.qv"], files={"f.qv": TWO},
         stdout=b"Input file has no errors. Recovery is not needed.\n", after={"f_fixed.qv": None}),
    Case("quiet when clean", ["-R", "f.qv"], files={"f.qv": TWO}, after={"f_fixed.qv": None}),
    Case("repaired copy, with the input's attributes and trailing data",
         ["-v", "-R", "f.qv"], files={"f.qv": DAMAGED + TRAILING},
         stdout=b"Copy of input file repaired successfully.\n",
         after={"f.qv": DAMAGED + TRAILING, "f_fixed.qv": ONE + TRAILING},
         setup=give_input_attributes("f.qv"), check=has_input_attributes("f_fixed.qv")),
    Case("output named", ["-R", "-o", "out.qv", "f.tqv"], files={"f.tqv": DAMAGED},
         after={"out.qv": ONE, "f_fixed.tqv": None}),
    Case("default name present: refused before any member is tested", ["-vv", "-R", "f.qv"],
         files={"f.qv": DAMAGED, "f_fixed.qv": b"old"}, status=1,
         stderr="qorvfix: Output file 'f_fixed.qv' already exists. Use '--force' to overwrite it.\n",
         after={"f_fixed.qv": b"old"}),
    Case("default name present, forced", ["-R", "-f", "f.qv"],
         files={"f.qv": DAMAGED, "f_fixed.qv": b"old"}, after={"f_fixed.qv": ONE}),
    Case("forced output that is the input: refused, input unchanged", ["-R", "-f", "-o", "a.qv", "a.qv"],
         files={"a.qv": DAMAGED}, status=1, stderr="qorvfix: Output file 'a.qv' is the input file.\n",
         after={"a.qv": DAMAGED}),
    Case("forced output linked to the input: refused", ["-R", "-f", "-o", "b.qv", "a.qv"],
         files={"a.qv": DAMAGED}, status=1, stderr="qorvfix: Output file 'b.qv' is the input file.\n",
         setup=lambda d: os.link(d / "a.qv", d / "b.qv"), after={"a.qv": DAMAGED}),
    Case("7 equal bytes in the stream", ["-R", "f.qv"],
         files={"f.qv": changed(ONE, {pos: 0 for pos in range(100, 107)})}, status=2,
         stderr=CANT_REPAIR, after={"f_fixed.qv": None}),
    Case("two wrong bytes in one member", ["-R", "f.qv"], files={"f.qv": flipped(ONE, 200, 800)},
         status=2, stderr=CANT_REPAIR, after={"f_fixed.qv": None}),
    Case("the second member beyond repair: no output", ["-R", "f.qv"],
         files={"f.qv": flipped(TWO, 300, len(ONE) + 100, len(ONE) + 600)}, status=2,
         stderr=CANT_REPAIR + "qorvfix: Deleting output file 'f_fixed.qv', if it exists.\n",
         after={"f_fixed.qv": None}),
    Case("not in the format", ["-R", "f.qv"], files={"f.qv": b"not a qorv file at all, no"},
         status=2, stderr=re.compile(r"qorvfix: f\.qv: .+\n"), after={"f_fixed.qv": None}),
    Case("missing input", ["-R", "none.qv"], status=1,
         stderr=re.compile(r"qorvfix: none\.qv: Can't open input file: .+\n")),
]

# Testing and trials size their dictionaries by the member's data, not by
# the header: 256 MiB of address space do for a header that asks for 512 MiB.
# Sanitizers reserve far more address space than the limit allows.
if not os.environ.get("QORV_SANITIZED"):
    BIG_HEADER = ONE[:5] + bytes([DICT_512_MIB]) + ONE[6:]
    CASES += [
        Case("a member whose header asks for 512 MiB", ["-R", "f.qv"],
             files={"f.qv": flipped(BIG_HEADER, 900)}, preexec=address_space_limit(256 << 20),
             after={"f_fixed.qv": BIG_HEADER}),
    ]

CHECKS = [repairs_every_region, repairs_two_members, trial_lines]
