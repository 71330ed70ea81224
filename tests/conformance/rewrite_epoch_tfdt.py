#!/usr/bin/env python3
# Rewrites a fragmented movie as a live recorder writes it: every tfdt (version 1, so
# that the file keeps its layout) moved on by the same number of seconds, counted in
# each track's own time scale. In place of the bytes, nothing else changes.
import struct
import sys

from mp4file import parse_boxes, walk

EPOCH_SECONDS = 1700000000


def time_scales(data, boxes):
    scales = {}
    moov = next(b for b in boxes if b.kind == b'moov')
    for trak in moov.all(b'trak'):
        tkhd = trak.find(b'tkhd').payload
        track_id = struct.unpack_from('>I', tkhd, 20 if tkhd[0] == 1 else 12)[0]
        mdhd = trak.path(b'mdia', b'mdhd').payload
        scales[track_id] = struct.unpack_from('>I', mdhd, 20 if mdhd[0] == 1 else 12)[0]
    return scales


def main(source, target):
    data = bytearray(open(source, 'rb').read())
    scales = time_scales(data, parse_boxes(bytes(data)))
    moved = 0
    for kind, begin, end in walk(data, 0, len(data)):
        if kind != b'moof':
            continue
        for traf_kind, traf_begin, traf_end in walk(data, begin, end):
            if traf_kind != b'traf':
                continue
            track_id, tfdt = None, None
            for child, child_begin, _ in walk(data, traf_begin, traf_end):
                if child == b'tfhd':
                    track_id = struct.unpack_from('>I', data, child_begin + 4)[0]
                elif child == b'tfdt':
                    tfdt = child_begin
            if track_id is None or tfdt is None or data[tfdt] != 1:
                sys.exit('%s: traf without tfhd or a version 1 tfdt' % source)
            value = struct.unpack_from('>Q', data, tfdt + 4)[0]
            struct.pack_into('>Q', data, tfdt + 4, value + EPOCH_SECONDS * scales[track_id])
            moved += 1
    open(target, 'wb').write(data)
    print('%s: %d tfdt moved on by %d s' % (target, moved, EPOCH_SECONDS))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
