#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/TARGET/.

    make_corpus.py

The members come from Python's lzma module (tests/make_member.py), an
encoder independent of qorv's. Each seed begins with the setting bytes its
target reads (see the comment at the top of each TARGET_fuzzer.cc).
"""
import lzma
import random
import shutil
import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
from make_member import make_member  # noqa: E402

WORDS = [b"member", b"trailer", b"header", b"stream", b"the", b"of", b"a", b"data"]


def text(size, seed=7):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
    return bytes(out[:size])


TEXT = text(300)
ONE = make_member(TEXT)
EMPTY = make_member(b"")
SMALL = make_member(b"abcabcabcabc", 4096)
BAD_CRC = ONE[:-20] + bytes([ONE[-20] ^ 1]) + ONE[-19:]
# A trailer whose member size points past the start of the file.
BAD_TRAILER = ONE[:-2] + b"\x7f" + ONE[-1:]


def verbosity(level, recovery=False):
    """The decompress target's settings byte."""
    return bytes([((level + 1) << 1) | int(recovery)])


def decompress_seeds():
    return {
        "one_member": verbosity(0) + ONE,
        "empty_member": verbosity(1, True) + EMPTY,
        "two_members": verbosity(2) + ONE + SMALL,
        "trailing_zeros": verbosity(4) + ONE + b"\0\0\0",
        "truncated_header": verbosity(0) + ONE + b"QOR",
        "corrupt_header": verbosity(0) + ONE + b"QOXX\x01\x10" + b"x" * 10,
        "loose_trailing": bytes([0x12]) + ONE + b"QOXX\x01\x10" + b"x" * 10,
        "bad_crc": verbosity(3, True) + BAD_CRC,
        "cut_stream": verbosity(0) + ONE[: len(ONE) // 2],
        "not_qorv": verbosity(0) + b"plain text, not compressed\n",
        "bad_version": verbosity(0) + ONE[:4] + b"\x00" + ONE[5:],
        "damaged_third_of_four": verbosity(2) + ONE + SMALL + BAD_CRC + EMPTY,
        "cut_fourth_of_four": verbosity(3, True) + ONE + EMPTY + SMALL + ONE[:50],
    }


def index_seeds():
    three = ONE + SMALL + EMPTY
    # Recovery variant (bit 0); bits 1-4: trailing, loose, bad dict, gaps;
    # bit 5: two max_pos bytes follow.
    return {
        "one_member": b"\x00" + ONE,
        "three_members": b"\x01" + three,
        "trailing_data": b"\x02" + ONE + b"trailing",
        "corrupt_header": b"\x01" + ONE + b"QOXX\x01\x10xxxx",
        "truncated_tail": b"\x11" + ONE + b"QOR",
        "damaged_middle": b"\x19" + ONE + BAD_TRAILER + EMPTY,
        "max_pos": b"\x21" + struct.pack("<H", len(ONE)) + ONE + SMALL,
        "too_short": b"\x00" + ONE[:35],
    }


def copies_index_seeds():
    """Copies less one, a run's length and byte, patches per copy, the
    patches (offset, byte), then the file."""
    three = ONE + SMALL + EMPTY

    def seed(copies, file, run=0, run_byte=0, patches=()):
        per_copy = len(patches) // (copies - 1) if copies > 1 else 0
        head = bytes([copies - 1]) + struct.pack("<HB", run, run_byte) + bytes([per_copy])
        return head + b"".join(struct.pack("<HB", o, v) for o, v in patches) + file

    return {
        "one_copy": seed(1, three),
        "bad_last_trailer_in_one": seed(2, three, patches=[(len(three) - 2, 0x7F)]),
        "bad_header_in_one": seed(3, three, patches=[(len(ONE), 0), (len(ONE) + 1, 0)]),
        "long_zero_tail": seed(2, three, run=40000, patches=[(0, 0x51)]),
        "magic_like_tail": seed(2, three + b"QO", run=20000, run_byte=0x52),
        "bad_middle_trailer": seed(2, ONE + BAD_TRAILER + EMPTY,
                                   patches=[(len(ONE) + len(BAD_TRAILER) - 2, ONE[-2])]),
        "too_short": seed(2, ONE[:35]),
    }


# The options target's table words: code byte, kind ('0' none, '1' required,
# '2' optional), long name. Codes from 0x80 up are long-only.
TABLE = [b"d0decompress", b"t0test", b"v0verbose", b"o1output", b"s1dictionary-size",
         b"b1member-size", b"k0keep", b"q0quiet", b"90best", b"\x801loose-trailing",
         b"\x812range", b"\x822dump-tdata", b"\x830dump"]


def options_seed(words, lower=2, upper=7, multiplier=0, recovery=True):
    settings = (len(TABLE) << 1) | int(recovery)
    return bytes([settings, lower, upper, multiplier]) + b"\0".join(TABLE + words)


def options_seeds():
    return {
        "cluster": options_seed([b"-vvo", b"name", b"file"]),
        "long_forms": options_seed([b"--output=x", b"--dec", b"--verb", b"--", b"-v"]),
        "ambiguous": options_seed([b"--d", b"--dump", b"--range=", b"--loose-trailing=1"]),
        "missing_argument": options_seed([b"-t", b"-o"]),
        "numbers_strict": options_seed([b"4KiB", b"4kB", b"0x10", b"010", b"4s", b"7,9", b"2k-3"],
                                       lower=0, upper=7, multiplier=1),
        "numbers_lenient": options_seed([b"-s", b"4kx", b"100kB", b"8Ei", b"-5", b"99999999999999999999"],
                                        lower=6, upper=4, multiplier=5, recovery=False),
    }


def round_trip_seed(payload, level=0, limit=0, copies=None, match_length=0, dict_size=0):
    """Level, copies, member limit (above 400), match length limit (5 and
    up), dictionary size (4 KiB and up, in steps of 64 bytes)."""
    settings = level | (0x80 if copies else 0)
    head = bytes([settings]) + (bytes([copies]) if copies else b"")
    match_setting = match_length - 4 if match_length else 0
    dict_setting = (dict_size - 4096) // 64 + 1 if dict_size else 0
    return head + struct.pack("<H", limit) + bytes([match_setting, dict_setting]) + payload


def round_trip_seeds():
    return {
        "empty": round_trip_seed(b""),
        "fast_text": round_trip_seed(text(2000)),
        "fast_small_members": round_trip_seed(text(2000, 3), limit=200),
        "fast_random": round_trip_seed(random.Random(5).randbytes(600)),
        "fast_repeated": round_trip_seed(text(500, 9), copies=40),
        "level_1_runs": round_trip_seed(b"a" * 300 + b"b" * 300 + b"ab" * 200, 1, limit=150),
        "level_6_text": round_trip_seed(text(2000, 4), 6),
        "level_9_small_members": round_trip_seed(text(3000, 5), 9, limit=300),
        "level_0_match_length": round_trip_seed(text(1000, 6), 0, match_length=5),
        "level_4_repeated": round_trip_seed(random.Random(8).randbytes(300), 4, copies=20),
        "small_dictionary": round_trip_seed(text(3000, 7), 0, copies=4, dict_size=4096),
        "small_dictionary_level_9": round_trip_seed(random.Random(9).randbytes(1000), 9,
                                                    copies=12, dict_size=8192),
    }


def member_tester_seeds():
    # Dictionary byte, two seed bytes, the member.
    return {
        "one_member": b"\x00\x01\x00" + ONE,
        "small": b"\x00\x07\x00" + SMALL,
        "empty": b"\x01\x02\x00" + EMPTY,
        "bad_crc": b"\x00\x03\x00" + BAD_CRC,
        "cut_stream": b"\x02\x04\x00" + ONE[: len(ONE) // 2],
        "longer_text": b"\x00\x05\x00" + make_member(text(5000, 3) * 2, 4096),
    }


def alone(data, **options):
    filters = [dict({"id": lzma.FILTER_LZMA1}, **options)]
    return lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filters)


def alone_to_qv_seeds():
    # Variant byte, the lzma-alone file.
    file = alone(TEXT, preset=6, dict_size=1 << 16)
    return {
        "text": b"\x01" + file,
        "empty": b"\x00" + alone(b"", dict_size=4096),
        "small_dictionary": b"\x01" + alone(text(9000, 4), dict_size=4096),
        "known_size": b"\x01" + file[:5] + struct.pack("<Q", len(TEXT)) + file[13:],
        "cut": b"\x01" + file[:-4],
        "after_end": b"\x01" + file + b"\0",
        "qorv_file": b"\x01" + ONE,
    }


def write_corpus(target, seeds):
    """Replaces fuzz/corpus/TARGET/ by the seeds, a dict of name -> bytes."""
    directory = HERE / "corpus" / target
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


def main():
    targets = {"decompress": decompress_seeds(), "member_index": index_seeds(),
               "copies_index": copies_index_seeds(),
               "options": options_seeds(), "round_trip": round_trip_seeds(),
               "member_tester": member_tester_seeds(), "alone_to_qv": alone_to_qv_seeds()}
    for target, seeds in targets.items():
        write_corpus(target, seeds)


if __name__ == "__main__":
    main()
