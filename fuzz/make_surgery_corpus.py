#!/usr/bin/env python3
"""Writes the seed corpora of the member_lists and surgery targets into
fuzz/corpus/TARGET/, from the members make_corpus.py makes.

    make_surgery_corpus.py
"""
from make_corpus import BAD_CRC, BAD_TRAILER, EMPTY, ONE, SMALL, write_corpus


def lists_seed(count, *arguments):
    """The member_lists target: the block count byte, then the arguments."""
    return bytes([count]) + b"\0".join(arguments)


def member_lists_seeds():
    return {
        "ranges": lists_seed(5, b"1,3-5:r1"),
        "complements": lists_seed(0x85, b"^1", b"r^2"),
        "keywords": lists_seed(3, b"d", b"t", b"2k-3k"),
        "overlap": lists_seed(16, b"1-2,2"),
        "bases": lists_seed(16, b"0x10,020:r1s"),
    }


def surgery_seed(members, contents, ignore_errors=False, trailing_error=False, loose=False):
    """The surgery target: its settings byte, the list, a zero byte, the file."""
    settings = int(ignore_errors) | int(trailing_error) << 1 | int(loose) << 2
    return bytes([settings]) + members + b"\0" + contents


def surgery_seeds():
    gappy = BAD_TRAILER + ONE + b"garbage" + BAD_CRC + SMALL + b"trailing"
    # The second member's trailer claims both: split peels the first off.
    spanning = bytearray(ONE + SMALL)
    spanning[-8:] = (len(ONE) + len(SMALL)).to_bytes(8, "little")
    return {
        "three_members": surgery_seed(b"2", ONE + SMALL + EMPTY),
        "damaged": surgery_seed(b"damaged", gappy),
        "gaps_ignored": surgery_seed(b"1,3:r1", gappy, ignore_errors=True),
        "tdata": surgery_seed(b"tdata", ONE + b"trailing"),
        "trailing_refused": surgery_seed(b"r^1", ONE + SMALL + b"trailing", trailing_error=True),
        "everything": surgery_seed(b"1-3", ONE + SMALL + EMPTY),
        "spanning_trailer": surgery_seed(b"^1", bytes(spanning)),
        "not_qorv": surgery_seed(b"1", b"plain text, not compressed\n"),
    }


def main():
    write_corpus("member_lists", member_lists_seeds())
    write_corpus("surgery", surgery_seeds())


if __name__ == "__main__":
    main()
