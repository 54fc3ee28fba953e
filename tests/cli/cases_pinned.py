"""The encoders' output, pinned: each input, made here the same way every
time, compressed with its options, must give a file of exactly the size and
CRC-32 recorded from the encoders as they stood when the table was made.
Speed work must keep every byte; any change to the output shows here.
"""
import random
import subprocess
import zlib

from harness import random_data, text_data, tmp_directory


def code_text(size, seed=3):
    """Program-like text: indented lines of a small vocabulary of names,
    operators and numbers, with many short repeats at varied distances."""
    rng = random.Random(seed)
    names = ["index", "count", "buffer", "size", "pos", "state", "len", "dist", "i", "j"]
    lines = []
    total = 0
    while total < size:
        indent = "  " * rng.randrange(4)
        a, b = rng.choice(names), rng.choice(names)
        form = rng.randrange(4)
        if form == 0:
            line = f"{indent}if ({a} < {b}) {a} += {rng.randrange(100)};"
        elif form == 1:
            line = f"{indent}for (int {a} = 0; {a} < {b}; ++{a}) {{"
        elif form == 2:
            line = f"{indent}{a} = {b}[{rng.choice(names)} & 0x{rng.randrange(256):02X}];"
        else:
            line = f"{indent}}}"
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


def runs(size, seed=5):
    """Runs of one byte, of lengths from 1 to a few thousand."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.randrange(256)]) * rng.choice([1, 2, 3, 7, 40, 300, 5000])
    return bytes(out[:size])


INPUTS = {
    "text": text_data(150_000),
    "code": code_text(120_000),
    "random": random_data(60_000, seed=9),
    "runs": runs(200_000),
    # A block repeated far beyond the longest match, and far behind it.
    "repeat": random_data(20_000, seed=4) * 12,
    "random big": random_data(350_000, seed=10),
}

# (input, options) -> (size, CRC-32) of the compressed file.
PINNED = [
    ("text", ["-0"], 30213, 0x6EE0A882),
    ("text", ["-1"], 31238, 0x418C1DDC),
    ("text", ["-3"], 26917, 0x09DCC19C),
    ("text", ["-6"], 20417, 0x40F855D7),
    ("text", ["-9"], 20432, 0xFFBCC62B),
    ("code", ["-0"], 28508, 0xCA9C6350),
    ("code", ["-2"], 27099, 0x16D94C63),
    ("code", ["-6"], 16239, 0x25CA376E),
    ("code", ["-9"], 15649, 0x6F8316A9),
    ("random", ["-0"], 60875, 0xE83130BC),
    ("random", ["-6"], 60876, 0xD415A22E),
    ("runs", ["-0"], 836, 0x0BFD1EDD),
    ("runs", ["-4"], 841, 0xA8AAF46F),
    ("runs", ["-6"], 846, 0x0D395DC8),
    ("runs", ["-8"], 774, 0xA373C7DC),
    ("repeat", ["-0"], 20409, 0xE40A7839),
    ("repeat", ["-6"], 20410, 0x53BBCF24),
    ("repeat", ["-9"], 20410, 0x53BBCF24),
    ("text", ["-m", "10"], 24755, 0xB72F351A),
    ("code", ["-m", "12", "-s", "64KiB"], 20322, 0xBADE88C2),
    ("text", ["-s", "4096"], 23145, 0xAF6C2F21),
    ("text", ["-0", "-m", "20"], 22649, 0xB4DD7985),
    ("repeat", ["-s", "16KiB"], 242270, 0x3C025FAB),
    ("random big", ["-b", "100000"], 355008, 0x76C229C6),
    ("random big", ["-0", "-b", "100000"], 354999, 0xB8B1C789),
    ("runs", ["-1", "-b", "100000"], 876, 0x16180A7B),
]


def compressed(binary, data, options):
    with tmp_directory() as tmp:
        proc = subprocess.run(["qorv", "-c"] + options, executable=binary, cwd=tmp, input=data,
                              capture_output=True)
    return proc.returncode, proc.stdout, proc.stderr.decode()


def pinned_outputs(binary):
    failures = []
    for name, options, size, crc in PINNED:
        status, out, err = compressed(binary, INPUTS[name], options)
        label = f"{name} {' '.join(options)}"
        if status != 0 or err:
            failures.append(f"{label}: status {status}, stderr {err!r}")
        elif (len(out), zlib.crc32(out)) != (size, crc):
            failures.append(f"{label}: {len(out)} bytes, CRC {zlib.crc32(out):08X}; "
                            f"pinned {size} bytes, CRC {crc:08X}")
    return failures


CHECKS = [pinned_outputs]
