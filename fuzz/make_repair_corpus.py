#!/usr/bin/env python3
"""Writes the seed corpus of the repair target into fuzz/corpus/repair/,
from the members make_corpus.py makes.

    make_repair_corpus.py
"""
import random

from make_corpus import BAD_CRC, ONE, write_corpus
from make_member import make_member  # noqa: E402  (make_corpus puts tests/ on the path)


def flipped(member, pos):
    return member[:pos] + bytes([member[pos] ^ 0x21]) + member[pos + 1:]


def repair_seeds():
    """Lowest position searched (from 7), positions above it, the member."""
    block = random.Random(3).randbytes(200)
    far = make_member(block + bytes(5000) + block, 8192)  # a match 5200 bytes back
    return {
        "damaged_stream": bytes([50, 7]) + flipped(ONE, 60),
        "first_stream_bytes": bytes([0, 4]) + flipped(ONE, 9),
        "dictionary_too_small": bytes([0, 3]) + far[:5] + bytes([0x0C]) + far[6:],
        "dictionary_invalid": bytes([0, 3]) + far[:5] + bytes([0x0B]) + far[6:],
        "bad_crc": bytes([len(ONE) - 30, 7]) + BAD_CRC,
        "intact": bytes([20, 7]) + ONE,
        "not_a_member": bytes([0, 7]) + random.Random(4).randbytes(60),
    }


if __name__ == "__main__":
    write_corpus("repair", repair_seeds())
