#!/usr/bin/env python3
"""Writes synthetic MP4 movies for the benchmarks: AAC-described audio tracks
with many tiny samples and a chosen chunk layout, so that open time and
delivery cost can be measured at sample counts no encoder would produce quickly.

  gen_movie.py OUT --samples N [--chunk K] [--tracks T] [--stsc-runs R]

--chunk K        samples per chunk (default 10)
--tracks T       audio tracks, interleaved chunk by chunk (default 1)
--stsc-runs R    make the sample-to-chunk table hold R entries by alternating
                 the chunk size between K and K+1 (default: one entry)
"""
import argparse
import struct


def box(kind, *payload):
    body = b"".join(payload)
    return struct.pack(">I", 8 + len(body)) + kind + body


def full(kind, version, flags, *payload):
    return box(kind, struct.pack(">I", (version << 24) | flags), *payload)


def descriptor(tag, body):
    return bytes([tag, 0x80, 0x80, 0x80, len(body)]) + body


def esds(sample_rate_index=4, channels=2):
    asc = struct.pack(">H", (2 << 11) | (sample_rate_index << 7) | (channels << 3))
    dsi = descriptor(0x05, asc)
    dcd = descriptor(0x04, bytes([0x40, 0x15]) + b"\x00\x00\x00" + struct.pack(">II", 128000, 128000) + dsi)
    slc = descriptor(0x06, b"\x02")
    es = descriptor(0x03, struct.pack(">HB", 1, 0) + dcd + slc)
    return full(b"esds", 0, 0, es)


def audio_track(track_id, count, chunk_sizes, offsets, sample_size, rate=44100):
    mp4a = box(b"mp4a", b"\x00" * 6, struct.pack(">H", 1), b"\x00" * 8,
               struct.pack(">HHHHI", 2, 16, 0, 0, rate << 16), esds())
    stsd = full(b"stsd", 0, 0, struct.pack(">I", 1), mp4a)
    stts = full(b"stts", 0, 0, struct.pack(">III", 1, count, 1024))
    # Run-length encode the chunk sizes into sample-to-chunk entries.
    runs = []
    for i, n in enumerate(chunk_sizes):
        if not runs or runs[-1][1] != n:
            runs.append((i + 1, n))
    stsc = full(b"stsc", 0, 0, struct.pack(">I", len(runs)),
                b"".join(struct.pack(">III", first, n, 1) for first, n in runs))
    stsz = full(b"stsz", 0, 0, struct.pack(">II", sample_size, count))
    if max(offsets) < 2**32:
        stco = full(b"stco", 0, 0, struct.pack(">I", len(offsets)), struct.pack(">%dI" % len(offsets), *offsets))
    else:
        stco = full(b"co64", 0, 0, struct.pack(">I", len(offsets)), struct.pack(">%dQ" % len(offsets), *offsets))
    stbl = box(b"stbl", stsd, stts, stsc, stsz, stco)
    minf = box(b"minf", full(b"smhd", 0, 0, b"\x00" * 4),
               box(b"dinf", full(b"dref", 0, 0, struct.pack(">I", 1), full(b"url ", 0, 1))), stbl)
    duration = count * 1024
    # A duration past 32 bits (over 4,194,303 samples of 1,024 ticks) needs the 64-bit form.
    if duration < 2**32:
        mdhd = full(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, rate, duration, 0x55C4, 0))
    else:
        mdhd = full(b"mdhd", 1, 0, struct.pack(">QQIQHH", 0, 0, rate, duration, 0x55C4, 0))
    hdlr = full(b"hdlr", 0, 0, b"\x00" * 4, b"soun", b"\x00" * 12, b"SoundHandler\x00")
    mdia = box(b"mdia", mdhd, hdlr, minf)
    tkhd = full(b"tkhd", 0, 7, struct.pack(">IIIII", 0, 0, track_id, 0, duration * 1000 // rate),
                b"\x00" * 8, struct.pack(">hhhH", 0, 0, 0x0100, 0),
                struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), struct.pack(">II", 0, 0))
    return box(b"trak", tkhd, mdia)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--samples", type=int, required=True)
    ap.add_argument("--chunk", type=int, default=10)
    ap.add_argument("--tracks", type=int, default=1)
    ap.add_argument("--stsc-runs", type=int, default=1)
    ap.add_argument("--sample-size", type=int, default=16)
    a = ap.parse_args()

    # Chunk sizes per track: constant, or alternating K / K+1 to make many stsc entries.
    sizes = []
    left = a.samples
    while left > 0:
        n = a.chunk
        if a.stsc_runs > 1 and len(sizes) < a.stsc_runs and len(sizes) % 2 == 1:
            n = a.chunk + 1
        n = min(n, left)
        sizes.append(n)
        left -= n

    ftyp = box(b"ftyp", b"isom", struct.pack(">I", 512), b"isomiso2mp41")
    frame = bytes([0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C] + [0] * (a.sample_size - 6))
    # mdat payload: chunks of every track interleaved; the moov follows the mdat.
    mdat_start = len(ftyp) + 16
    offsets = [[] for _ in range(a.tracks)]
    pos = mdat_start
    for n in sizes:
        for t in range(a.tracks):
            offsets[t].append(pos)
            pos += n * a.sample_size
    payload_len = pos - mdat_start
    mvhd = full(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, 1000, a.samples * 1024 * 1000 // 44100),
                struct.pack(">IH", 0x10000, 0x100), b"\x00" * 10,
                struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), b"\x00" * 24,
                struct.pack(">I", a.tracks + 1))
    traks = [audio_track(t + 1, a.samples, sizes, offsets[t], a.sample_size) for t in range(a.tracks)]
    moov = box(b"moov", mvhd, *traks)
    with open(a.out, "wb") as f:
        f.write(ftyp)
        f.write(struct.pack(">I", 1) + b"mdat" + struct.pack(">Q", 16 + payload_len))
        chunk_bytes = frame * max(sizes)
        for n in sizes:
            for _ in range(a.tracks):
                f.write(chunk_bytes[: n * a.sample_size])
        f.write(moov)


if __name__ == "__main__":
    main()
