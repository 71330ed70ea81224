#!/usr/bin/env python3
# Rewrites an H.264 movie with 4-byte NAL length fields into one with 2-byte fields:
# avcC lengthSizeMinusOne becomes 1, every sample's length fields shrink, chunks move.
import struct
import sys

from mp4file import Movie


def shorten(sample):
    out, pos = bytearray(), 0
    while pos < len(sample):
        n = struct.unpack_from('>I', sample, pos)[0]
        if n > 0xFFFF:
            raise ValueError('NAL unit too long for a 2-byte length field')
        out += struct.pack('>H', n) + sample[pos + 4:pos + 4 + n]
        pos += 4 + n
    return bytes(out)


def main(src, dst):
    movie = Movie(src)
    done = False
    for t in movie.tracks:
        stsd = t.stbl.find(b'stsd')
        at = stsd.payload.find(b'avcC')
        if at < 0:
            continue
        body = bytearray(stsd.payload)
        if body[at + 8] & 3 != 3:
            raise ValueError('source does not use 4-byte NAL lengths')
        body[at + 8] = 0xFC | 1
        stsd.payload = bytes(body)
        t.samples = [shorten(s) for s in t.samples]
        done = True
    if not done:
        raise ValueError('no avcC track')
    movie.write(dst)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
