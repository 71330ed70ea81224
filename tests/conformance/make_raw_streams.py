#!/usr/bin/env python3
# Writes the two raw inputs the matrix needs: an AMR-NB file of 12.2 kbit/s frames
# with pseudo-random payload (no AMR encoder is at hand; every bit pattern decodes),
# and a MUTA stream ("MUTA" + 16-bit stereo PCM at 44100 Hz) from a raw s16le file.
import random
import sys


def amr(dst, frames):
    rng = random.Random(20240601)
    with open(dst, 'wb') as f:
        f.write(b'#!AMR\n')
        for _ in range(frames):
            f.write(bytes([0x3C]) + bytes(rng.getrandbits(8) for _ in range(31)))


def muta(src, dst):
    with open(dst, 'wb') as f:
        f.write(b'MUTA' + open(src, 'rb').read())


if __name__ == '__main__':
    if sys.argv[1] == 'amr':
        amr(sys.argv[2], int(sys.argv[3]))
    else:
        muta(sys.argv[2], sys.argv[3])
