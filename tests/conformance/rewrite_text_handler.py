#!/usr/bin/env python3
# Gives the tx3g track of an MP4 the 3GPP 'text' handler (ffmpeg writes 'sbtl').
import sys

from mp4file import Movie

if __name__ == '__main__':
    movie = Movie(sys.argv[1])
    for t in movie.tracks:
        hdlr = t.trak.path(b'mdia', b'hdlr')
        if hdlr.payload[8:12] == b'sbtl':
            hdlr.payload = hdlr.payload[:8] + b'text' + hdlr.payload[12:]
    movie.write(sys.argv[2])
