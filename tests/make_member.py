#!/usr/bin/env python3
"""Writes qorv members whose LZMA streams come from an independent encoder.

Python's lzma module, in raw mode with one LZMA1 filter (lc=3, lp=0, pb=2),
writes a stream that begins with byte 0 and ends with the end-of-stream
marker: exactly a member's stream. This script adds the header and trailer.

    make_member.py [--dict-size N] OUT INPUT [INPUT ...]

writes one member per INPUT file, back to back, to OUT.
"""
import argparse
import lzma
import struct
import zlib

MAGIC = b"QORV"


def encode_dict_size(size):
    e = (size - 1).bit_length()
    coded = e
    if size > 4096:
        base = 1 << e
        for k in range(7, 0, -1):
            if base - k * (base >> 4) >= size:
                coded |= k << 5
                break
    return coded


def decode_dict_size(coded):
    size = 1 << (coded & 31)
    if size > 4096:
        size -= (coded >> 5) * (size >> 4)
    return size


def lzma_stream(data, dict_size):
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}]
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def make_member(data, dict_size=1 << 16):
    coded = encode_dict_size(dict_size)
    stream = lzma_stream(data, decode_dict_size(coded))
    header = MAGIC + bytes([1, coded])
    member_size = len(header) + len(stream) + 20
    trailer = struct.pack("<IQQ", zlib.crc32(data) & 0xFFFFFFFF, len(data), member_size)
    return header + stream + trailer


def decode_member_stream(member):
    """Decodes a member's stream with the independent decoder; returns the data."""
    dict_size = decode_dict_size(member[5])
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": max(dict_size, 4096), "lc": 3, "lp": 0, "pb": 2}]
    return lzma.decompress(member[6:-20], format=lzma.FORMAT_RAW, filters=filters)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dict-size", type=int, default=1 << 16)
    parser.add_argument("out")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    with open(args.out, "wb") as out:
        for name in args.inputs:
            with open(name, "rb") as f:
                out.write(make_member(f.read(), args.dict_size))


if __name__ == "__main__":
    main()
