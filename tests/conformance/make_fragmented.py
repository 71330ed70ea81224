#!/usr/bin/env python3
# Turns a plain H.264 + AAC movie into the narrow fragmented layout: the first GOP in
# the moov sample tables, then one moof per GOP with a video run (trun flags 0x305:
# data offset, first sample flags, durations, sizes) and an audio run (0x201: data
# offset, sizes). Data offsets are absolute file positions; tfhd carries a base data
# offset of 0 so that readers that honour tfhd find the same bytes.
import struct
import sys

from mp4file import Box, Movie, full_box


def run_length(values):
    runs = []
    for v in values:
        if runs and runs[-1][1] == v:
            runs[-1][0] += 1
        else:
            runs.append([1, v])
    return runs


def moov_tables(track, n, keep_ctts=False):
    stbl = track.stbl
    keep = [c for c in stbl.children if c.kind == b'stsd']
    ctts = stbl.find(b'ctts')
    if keep_ctts and ctts is not None:
        # the composition offsets of the moov samples only; the fragments carry none
        entries = struct.unpack_from('>I', ctts.payload, 4)[0]
        offsets = []
        for e in range(entries):
            count, offset = struct.unpack_from('>II', ctts.payload, 8 + 8 * e)
            offsets += [offset] * count
        runs = run_length(offsets[:n])
        keep.append(full_box(b'ctts', 0, 0, struct.pack('>I', len(runs)) + b''.join(struct.pack('>II', *r) for r in runs)))
    runs = run_length(track.durations[:n])
    sizes = [len(s) for s in track.samples[:n]]
    keep.append(full_box(b'stts', 0, 0, struct.pack('>I', len(runs)) + b''.join(struct.pack('>II', *r) for r in runs)))
    keep.append(full_box(b'stsc', 0, 0, struct.pack('>IIII', 1, 1, n, 1)))
    keep.append(full_box(b'stsz', 0, 0, struct.pack('>II', 0, n) + struct.pack('>%dI' % n, *sizes)))
    stco = full_box(b'stco', 0, 0, struct.pack('>II', 1, 0))
    keep.append(stco)
    if track.sync is not None:
        keep.append(full_box(b'stss', 0, 0, struct.pack('>II', 1, 1)))
    stbl.children = keep
    mdhd = track.trak.path(b'mdia', b'mdhd')
    mdhd.payload = mdhd.payload[:16] + struct.pack('>I', sum(track.durations[:n])) + mdhd.payload[20:]
    track.trak.children = [c for c in track.trak.children if c.kind != b'edts']
    return stco


def main(src, dst, keep_ctts=False):
    movie = Movie(src)
    video = next(t for t in movie.tracks if t.handler == b'vide')
    audio = next(t for t in movie.tracks if t.handler == b'soun')
    vid = struct.unpack_from('>I', video.trak.find(b'tkhd').payload, 12)[0]
    aid = struct.unpack_from('>I', audio.trak.find(b'tkhd').payload, 12)[0]
    keys = [k - 1 for k in video.sync] + [len(video.samples)]

    # time spans of the GOPs, in seconds, decide which audio samples go with which
    def audio_until(video_index):
        t = sum(video.durations[:video_index]) / video.timescale
        n, at = 0, 0
        while n < len(audio.samples) and at / audio.timescale < t:
            at += audio.durations[n]
            n += 1
        return n

    groups = []  # (video range, audio range)
    for g in range(len(keys) - 1):
        a0 = 0 if g == 0 else audio_until(keys[g])
        a1 = len(audio.samples) if g == len(keys) - 2 else audio_until(keys[g + 1])
        groups.append(((keys[g], keys[g + 1]), (a0, a1)))

    (v0, v1), (a0, a1) = groups[0]
    vstco = moov_tables(video, v1, keep_ctts)
    astco = moov_tables(audio, a1)
    mvhd = movie.moov.find(b'mvhd')
    movie_scale = struct.unpack_from('>I', mvhd.payload, 12)[0]
    total = max(sum(video.durations) / video.timescale, sum(audio.durations) / audio.timescale)
    mvex = Box(b'mvex', children=[
        full_box(b'mehd', 0, 0, struct.pack('>I', int(round(total * movie_scale)))),
        full_box(b'trex', 0, 0, struct.pack('>IIIII', vid, 1, video.durations[0], 0, 0x00010000)),
        full_box(b'trex', 0, 0, struct.pack('>IIIII', aid, 1, audio.durations[0], 0, 0)),
    ])
    movie.moov.children = [c for c in movie.moov.children if c.kind in (b'mvhd', b'trak')] + [mvex]

    head = movie.ftyp.encode() + movie.moov.encode()
    first_v = b''.join(video.samples[v0:v1])
    first_a = b''.join(audio.samples[a0:a1])
    vstco.payload = struct.pack('>III', 0, 1, len(head) + 8)
    astco.payload = struct.pack('>III', 0, 1, len(head) + 8 + len(first_v))
    out = movie.ftyp.encode() + movie.moov.encode()
    assert len(out) == len(head)
    out += struct.pack('>I', 8 + len(first_v) + len(first_a)) + b'mdat' + first_v + first_a

    for seq, ((v0, v1), (a0, a1)) in enumerate(groups[1:], start=1):
        vs, as_ = video.samples[v0:v1], audio.samples[a0:a1]

        def moof(voff, aoff):
            vrows = b''.join(struct.pack('>II', video.durations[i], len(video.samples[i])) for i in range(v0, v1))
            arows = b''.join(struct.pack('>I', len(s)) for s in as_)
            return Box(b'moof', children=[
                full_box(b'mfhd', 0, 0, struct.pack('>I', seq)),
                Box(b'traf', children=[
                    full_box(b'tfhd', 0, 1, struct.pack('>IQ', vid, 0)),
                    full_box(b'trun', 0, 0x305, struct.pack('>IiI', len(vs), voff, 0) + vrows),
                ]),
                Box(b'traf', children=[
                    full_box(b'tfhd', 0, 1, struct.pack('>IQ', aid, 0)),
                    full_box(b'trun', 0, 0x201, struct.pack('>Ii', len(as_), aoff) + arows),
                ]),
            ]).encode()

        size = len(moof(0, 0))
        voff = len(out) + size + 8
        aoff = voff + sum(len(s) for s in vs)
        out += moof(voff, aoff)
        body = b''.join(vs) + b''.join(as_)
        out += struct.pack('>I', 8 + len(body)) + b'mdat' + body

    open(dst, 'wb').write(out)


if __name__ == '__main__':
    # --keep-ctts keeps the composition offsets of the samples left in the moov
    args = [a for a in sys.argv[1:] if a != '--keep-ctts']
    main(args[0], args[1], '--keep-ctts' in sys.argv[1:])
