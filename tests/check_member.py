#!/usr/bin/env python3
"""Checks a qorv file with an independent decoder and writes its data.

    check_member.py FILE OUT

Every member's stream is decoded by Python's lzma module (raw LZMA1, lc=3,
lp=0, pb=2, the header's dictionary size), which must reach the
end-of-stream marker; the trailer's CRC, data size and member size must
agree with what was decoded. The data of all members goes to OUT. On the
first fault a line describing it goes to standard error and the exit
status is 1.
"""
import lzma
import struct
import sys
import zlib

from make_member import decode_dict_size

HEADER = b"QORV\x01"


def check(qorv):
    data = bytearray()
    offset = 0
    while offset < len(qorv):
        header = qorv[offset:offset + 6]
        if len(header) < 6 or header[:5] != HEADER:
            raise ValueError("bad header at %d" % offset)
        filters = [{"id": lzma.FILTER_LZMA1, "dict_size": decode_dict_size(header[5]),
                    "lc": 3, "lp": 0, "pb": 2}]
        decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
        member_data = decoder.decompress(qorv[offset + 6:])
        if not decoder.eof:
            raise ValueError("member at %d: no end-of-stream marker" % offset)
        rest = decoder.unused_data
        if len(rest) < 20:
            raise ValueError("member at %d: trailer truncated" % offset)
        crc, data_size, member_size = struct.unpack("<IQQ", rest[:20])
        stream_size = len(qorv) - offset - 6 - len(rest)
        if crc != zlib.crc32(member_data) & 0xFFFFFFFF:
            raise ValueError("member at %d: CRC mismatch" % offset)
        if data_size != len(member_data):
            raise ValueError("member at %d: data size %d, decoded %d" % (offset, data_size, len(member_data)))
        if member_size != 6 + stream_size + 20:
            raise ValueError("member at %d: member size %d, found %d" % (offset, member_size, 6 + stream_size + 20))
        data += member_data
        offset += member_size
    return data


def main():
    with open(sys.argv[1], "rb") as f:
        qorv = f.read()
    try:
        data = check(qorv)
    except (ValueError, lzma.LZMAError) as e:
        sys.stderr.write("%s\n" % e)
        return 1
    with open(sys.argv[2], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
