#!/usr/bin/env python3
# Rewrites a movie so that every track's chunk offsets are in a co64 box.
import sys

from mp4file import Movie

if __name__ == '__main__':
    Movie(sys.argv[1]).write(sys.argv[2], use_co64=True)
