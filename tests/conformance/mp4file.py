# Small MP4 reader/writer for the conformance generators: box tree, per-track
# sample tables and a writer that lays samples out again behind a new moov.
import struct

CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'edts', b'dinf', b'mvex', b'udta', b'moof', b'traf'}


class Box:
    def __init__(self, kind, payload=b'', children=None):
        self.kind = kind
        self.payload = payload
        self.children = children

    def find(self, kind):
        for c in self.children or []:
            if c.kind == kind:
                return c
        return None

    def path(self, *kinds):
        box = self
        for k in kinds:
            box = box.find(k)
            if box is None:
                return None
        return box

    def all(self, kind):
        return [c for c in self.children or [] if c.kind == kind]

    def encode(self):
        if self.children is not None:
            body = b''.join(c.encode() for c in self.children)
        else:
            body = self.payload
        return struct.pack('>I', 8 + len(body)) + self.kind + body


def walk(data, start=0, end=None):
    """The boxes between start and end, as (type, first body byte, end) in file order."""
    end = len(data) if end is None else end
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack_from('>I4s', data, pos)
        header = 8
        if size == 1:
            size = struct.unpack_from('>Q', data, pos + 8)[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            raise ValueError('bad box %r at %d' % (kind, pos))
        yield kind, pos + header, pos + size
        pos += size


def parse_boxes(data, start=0, end=None):
    boxes = []
    for kind, begin, box_end in walk(data, start, end):
        if kind in CONTAINERS:
            boxes.append(Box(kind, children=parse_boxes(data, begin, box_end)))
        else:
            boxes.append(Box(kind, payload=data[begin:box_end]))
    return boxes


def full_box(kind, version, flags, body):
    return Box(kind, struct.pack('>I', (version << 24) | flags) + body)


def u32s(payload, offset, count):
    return list(struct.unpack_from('>%dI' % count, payload, offset))


class Track:
    """One trak with its samples (bytes) in decode order and its chunking."""

    def __init__(self, trak, data):
        self.trak = trak
        stbl = trak.path(b'mdia', b'minf', b'stbl')
        self.stbl = stbl
        self.handler = trak.path(b'mdia', b'hdlr').payload[8:12]
        self.timescale = struct.unpack_from('>I', trak.path(b'mdia', b'mdhd').payload, 12)[0]
        stsz = stbl.find(b'stsz').payload
        common, count = struct.unpack_from('>II', stsz, 4)
        sizes = [common] * count if common else u32s(stsz, 12, count)
        stsc = stbl.find(b'stsc').payload
        entries = [tuple(u32s(stsc, 8 + 12 * i, 3)) for i in range(struct.unpack_from('>I', stsc, 4)[0])]
        if stbl.find(b'stco') is not None:
            p = stbl.find(b'stco').payload
            offsets = u32s(p, 8, struct.unpack_from('>I', p, 4)[0])
        else:
            p = stbl.find(b'co64').payload
            n = struct.unpack_from('>I', p, 4)[0]
            offsets = list(struct.unpack_from('>%dQ' % n, p, 8))
        # samples per chunk, chunk by chunk
        self.chunk_sizes = []
        for ci in range(len(offsets)):
            spc = 0
            for first, per, _ in entries:
                if ci + 1 >= first:
                    spc = per
            self.chunk_sizes.append(spc)
        self.chunk_offsets = offsets
        self.samples = []
        si = 0
        for ci, off in enumerate(offsets):
            pos = off
            for _ in range(self.chunk_sizes[ci]):
                if si >= count:
                    break
                self.samples.append(data[pos:pos + sizes[si]])
                pos += sizes[si]
                si += 1
        stts = stbl.find(b'stts').payload
        self.durations = []
        for i in range(struct.unpack_from('>I', stts, 4)[0]):
            n, d = u32s(stts, 8 + 8 * i, 2)
            self.durations += [d] * n
        stss = stbl.find(b'stss')
        self.sync = None if stss is None else u32s(stss.payload, 8, struct.unpack_from('>I', stss.payload, 4)[0])


class Movie:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        self.top = parse_boxes(self.data)
        self.ftyp = next(b for b in self.top if b.kind == b'ftyp')
        self.moov = next(b for b in self.top if b.kind == b'moov')
        self.tracks = [Track(t, self.data) for t in self.moov.all(b'trak')]

    def write(self, path, use_co64=False):
        """Writes ftyp, moov, mdat with every track's chunks in their original file
        order, sample tables for the (possibly changed) sample bytes."""
        order = sorted(((off, ti, ci) for ti, t in enumerate(self.tracks)
                        for ci, off in enumerate(t.chunk_offsets)))
        chunks = []  # (track, chunk index, bytes)
        for _, ti, ci in order:
            t = self.tracks[ti]
            first = sum(t.chunk_sizes[:ci])
            chunks.append((ti, ci, b''.join(t.samples[first:first + t.chunk_sizes[ci]])))
        for t in self.tracks:
            stbl = t.stbl
            sizes = [len(s) for s in t.samples]
            stbl.children = [c for c in stbl.children if c.kind not in (b'stco', b'co64')]
            i = next(i for i, c in enumerate(stbl.children) if c.kind == b'stsz')
            stbl.children[i] = full_box(b'stsz', 0, 0, struct.pack('>II', 0, len(sizes)) +
                                        struct.pack('>%dI' % len(sizes), *sizes))
            kind = b'co64' if use_co64 else b'stco'
            stbl.children.append(full_box(kind, 0, 0, b''))
        # offsets depend on the moov size, which does not depend on their values
        for _ in range(2):
            pos = len(self.ftyp.encode()) + len(self.moov.encode()) + 8
            offsets = [[0] * len(t.chunk_offsets) for t in self.tracks]
            for ti, ci, body in chunks:
                offsets[ti][ci] = pos
                pos += len(body)
            for ti, t in enumerate(self.tracks):
                n = len(offsets[ti])
                box = t.stbl.children[-1]
                if use_co64:
                    box.payload = struct.pack('>II', 0, n) + struct.pack('>%dQ' % n, *offsets[ti])
                else:
                    box.payload = struct.pack('>II', 0, n) + struct.pack('>%dI' % n, *offsets[ti])
        mdat = b''.join(body for _, _, body in chunks)
        with open(path, 'wb') as f:
            f.write(self.ftyp.encode())
            f.write(self.moov.encode())
            f.write(struct.pack('>I', 8 + len(mdat)) + b'mdat')
            f.write(mdat)
