#!/usr/bin/env python3
# Review aid for the golden dumps in tests/data/conformance/golden: rebuilds from each
# movie, independently of the splitter, the bytes every sample must carry downstream
# and the stamps it must get, and prints whatever a dump does otherwise.
#   review_golden.py [case ...]      (no case: all movies this reader understands)
import json
import os
import struct
import sys
import zlib

from mp4file import Movie

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'conformance')
# The fragmented movies and the raw PCM form are left to reading by eye: the narrow
# `fragmented` movie matches the baseline movie except for its durations; the frag_*
# movies that ffmpeg wrote are stamped as ffprobe -ignore_editlist shows their packets
# (decode time plus composition offset; ffprobe shows the CMAF movie's, whose
# version 1 offsets go below zero, 80 ms later), and the raw PCM form is 4096-byte blocks.
CASES = {
    'h264_baseline_aac': 'h264_baseline_aac.mp4', 'h264_high_bframes_aac': 'h264_high_bframes_aac.mp4',
    'h264_interlaced': 'h264_interlaced.mp4', 'h264_field_samples': 'h264_field_samples.mp4',
    'h264_nal2': 'h264_nal2.mp4', 'hevc_hvc1': 'hevc_hvc1.mp4',
    'mpeg4_visual': 'mpeg4_visual.mp4', 'h263_amr': 'h263_amr.3gp', 'aac_lc_mono': 'aac_lc_mono.m4a',
    'mp3': 'mp3.mp4', 'pcm_twos': 'pcm_twos.mov', 'pcm_sowt': 'pcm_sowt.mov', 'timed_text': 'timed_text.mp4',
    'co64': 'co64.mp4', 'two_audio': 'two_audio.mp4',
    'alaw': 'alaw.mov', 'ulaw': 'ulaw.mov', 'mp3_mov': 'mp3.mov',
    'mjpeg_jpeg': 'mjpeg_jpeg.mov', 'mjpeg_mjpa': 'mjpeg_mjpa.mov', 'mjpeg_mp4v': 'mjpeg_mp4v.mp4',
}
START_CODE = b'\0\0\0\1'


def units(sample, length_size):
    out, pos = [], 0
    while pos < len(sample):
        n = int.from_bytes(sample[pos:pos + length_size], 'big')
        out.append(sample[pos + length_size:pos + length_size + n])
        pos += length_size + n
    return out


def box_at(payload, kind):
    at = payload.find(kind)
    return payload[at - 4:at - 4 + int.from_bytes(payload[at - 4:at], 'big')]


def avc_parameter_sets(c):
    pos, out = 6, b''
    for _ in range(c[5] & 31):
        n = int.from_bytes(c[pos:pos + 2], 'big')
        out += START_CODE + c[pos + 2:pos + 2 + n]
        pos += 2 + n
    count = c[pos]
    pos += 1
    for _ in range(count):
        n = int.from_bytes(c[pos:pos + 2], 'big')
        out += START_CODE + c[pos + 2:pos + 2 + n]
        pos += 2 + n
    return (c[4] & 3) + 1, out


def hevc_parameter_sets(c):
    pos, out = 23, b''
    for _ in range(c[22]):
        count = int.from_bytes(c[pos + 1:pos + 3], 'big')
        pos += 3
        for _ in range(count):
            n = int.from_bytes(c[pos:pos + 2], 'big')
            out += START_CODE + c[pos + 2:pos + 2 + n]
            pos += 2 + n
    return (c[21] & 3) + 1, out


def decoder_specific_info(esds):
    d = esds[12:]

    def descriptor(pos):
        pos += 1
        n = 0
        for _ in range(4):
            b = d[pos]
            pos += 1
            n = (n << 7) | (b & 0x7F)
            if not b & 0x80:
                break
        return pos, n

    pos, _ = descriptor(0)
    flags = d[pos + 2]
    pos += 3
    if flags & 0x80:
        pos += 2
    if flags & 0x40:
        pos += 1 + d[pos]
    if flags & 0x20:
        pos += 2
    pos, _ = descriptor(pos)
    oti = d[pos]
    pos, n = descriptor(pos + 13)
    return oti, d[pos:pos + n]


class Track:
    """What one track's samples carry downstream and when."""

    def __init__(self, t):
        self.t = t
        stsd = t.stbl.find(b'stsd').payload
        entry = stsd[12:16]
        self.prefix, self.prefix_always, self.nal = b'', False, None
        self.swap = entry == b'twos'
        self.pcm = entry in (b'twos', b'sowt', b'alaw', b'ulaw')
        if entry == b'avc1':
            self.length_size, self.prefix = avc_parameter_sets(box_at(stsd, b'avcC')[8:])
            self.nal = 'avc'
        elif entry == b'hvc1':
            self.length_size, self.prefix = hevc_parameter_sets(box_at(stsd, b'hvcC')[8:])
            self.nal = 'hevc'
        elif entry in (b'mp4a', b'mp4v'):
            esds = box_at(stsd, b'esds')
            oti, dsi = decoder_specific_info(esds)
            if entry == b'mp4a' and oti == 0x40 and 1 <= dsi[0] >> 3 <= 5:
                # the whole esds box; before every sample, only the first for SBR
                self.prefix, self.prefix_always = esds, dsi[0] >> 3 != 5
            elif entry == b'mp4v' and oti == 0x20:
                # from the first video object or video object layer start code on
                at = min(i for i in range(len(dsi) - 3) if dsi[i:i + 3] == b'\0\0\1' and dsi[i + 3] <= 0x2F)
                self.prefix, self.prefix_always = dsi[at:], True
        self.keys = set(t.sync) if t.sync is not None else None
        # sample times: decode times, or with composition offsets the composition
        # times in ascending order (the end entry takes part); AVC keeps its own
        # composition times for the stamps
        ts = t.timescale
        T = [0]
        for d in t.durations:
            T.append(T[-1] + d)
        self.ct = None
        ctts = t.stbl.find(b'ctts')
        if ctts is not None:
            p = ctts.payload
            offsets = []
            for k in range(struct.unpack_from('>I', p, 4)[0]):
                n, o = struct.unpack_from('>Ii', p, 8 + 8 * k)
                offsets += [o] * n
            ct = [T[i] + offsets[i] for i in range(len(t.samples))]
            T = sorted(ct + [T[-1]])
            if self.nal == 'avc':
                self.ct = ct
        self.T = T
        self.ts = ts

    def body(self, i):
        s = self.t.samples[i]
        if self.nal == 'avc':
            s = b''.join(START_CODE + u for u in units(s, self.length_size) if u[0] & 31 != 20)
        elif self.nal == 'hevc':
            s = b''.join(START_CODE + u for u in units(s, self.length_size))
        elif self.swap:
            s = b''.join(s[j + 1:j + 2] + s[j:j + 1] for j in range(0, len(s) - 1, 2))
        return s

    def prefix_for(self, n, i):
        if self.nal:
            return self.prefix if n == 0 or (self.keys is not None and i + 1 in self.keys) else b''
        return self.prefix if self.prefix_always or n == 0 else b''

    def time(self, v):
        return int(v * 10000000 / self.ts)

    def holding(self, start):
        """The sample that holds the position."""
        video = self.t.handler == b'vide'
        if start == 0:
            return 0
        for i in range(1, len(self.t.samples) + 1):
            if video and self.time(self.T[i - 1]) <= start < self.time(self.T[i]):
                return i - 1
            if not video and self.T[i] * 10000000 / self.ts > start:
                return i - 1
        return len(self.t.samples) - 1


def read_runs(path):
    runs = []
    for line in open(path):
        j = json.loads(line)
        if 'run' in j:
            runs.append({'start': int(round(float(j['run'].split()[-1]) * 1e7)), 'events': []})
        else:
            runs[-1]['events'].append(j)
    return runs


def check_track(start, x, events):
    problems = []
    kinds = [e['event'] for e in events]
    # a segment, the samples, end of stream, and the segment of the rewind after it
    if kinds[0] != 'segment' or kinds[-2:] != ['end-of-stream', 'segment'] or kinds.count('end-of-stream') != 1:
        problems.append('events %s ... %s' % (kinds[:2], kinds[-3:]))
    if events[0]['start'] != start:
        problems.append('segment starts at %d' % events[0]['start'])
    samples = [e for e in events if e['event'] == 'sample']
    for n, e in enumerate(samples):
        if not e['sync'] or e['discontinuity'] != (n == 0):
            problems.append('flags of sample %d' % n)
    if x.pcm or not samples:
        return None, problems
    first = next((i for i in range(len(x.t.samples))
                  for pre in (x.prefix, b'')
                  if zlib.crc32(pre + x.body(i)) == int(samples[0]['crc32'], 16)), None)
    if first is None:
        return None, problems + ['first sample not found in the movie']
    if first + len(samples) != len(x.t.samples):
        problems.append('%d samples from %d do not reach the end' % (len(samples), first))
    holds = x.holding(start)
    stop = None
    for n, e in enumerate(samples):
        i = first + n
        data = x.prefix_for(n, i) + x.body(i)
        if len(data) != e['size'] or zlib.crc32(data) != int(e['crc32'], 16):
            problems.append('sample %d: %d bytes expected, %d delivered' % (i, len(data), e['size']))
        if x.ct is not None:  # composition time less the segment start, one unit long
            want = int(x.ct[i] * 10000000 / x.ts - start)
            if (e['start'], e['stop']) != (want, want + 1):
                problems.append('sample %d stamped %s, not %d' % (i, (e['start'], e['stop']), want))
        elif x.t.handler == b'vide' and i < holds:  # preroll: own times less the segment start
            want = (x.time(x.T[i]) - start, x.time(x.T[i + 1]) - start)
            if (e['start'], e['stop']) != want:
                problems.append('preroll %d stamped %s, not %s' % (i, (e['start'], e['stop']), want))
        elif stop is None:  # the first from the position to the next boundary
            if e['start'] < 0 or e['stop'] < e['start']:
                problems.append('first sample %d stamped %s' % (i, (e['start'], e['stop'])))
            stop = e['stop']
        else:  # then back to back, each as long as its sample
            d = x.time(x.T[i + 1] - x.T[i])
            if e['start'] != stop or e['stop'] - e['start'] != d:
                problems.append('sample %d stamped %s after %d, length %d' % (i, (e['start'], e['stop']), stop, d))
            stop = e['stop']
    return first, problems


def review(name):
    movie = Movie(os.path.join(DATA, CASES[name]))
    tracks = [Track(t) for t in movie.tracks]
    ok = True
    for run in read_runs(os.path.join(DATA, 'golden', name + '.jsonl')):
        per = {}
        for e in run['events']:
            per.setdefault(e['track'], []).append(e)
        summary = []
        for tr, events in sorted(per.items()):
            first, problems = check_track(run['start'], tracks[tr], events)
            count = sum(1 for e in events if e['event'] == 'sample')
            summary.append('track %d: %d samples from %s' % (tr, count, first))
            for p in problems:
                ok = False
                print('  %s --start %d track %d: %s' % (name, run['start'], tr, p))
        print('%s --start %d: %s' % (name, run['start'], '; '.join(summary)))
    return ok


if __name__ == '__main__':
    names = sys.argv[1:] or list(CASES)
    sys.exit(0 if all([review(n) for n in names]) else 1)
