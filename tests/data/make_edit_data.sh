#!/bin/sh
# Regenerates the movies whose edit lists the program's tests follow: H.264 with
# B-frames and AAC (both tracks' first edits skip their codec delay), and the same
# movie with its picture delayed by 0.5 s through -itsoffset (an empty edit before
# the first real one). Run from
# this folder.
set -e
q="-hide_banner -loglevel error -y"
ffmpeg $q -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
    -t 1 -pix_fmt yuv420p -c:v libx264 -profile:v main -preset ultrafast -bf 2 -x264-params b-adapt=0 \
    -crf 45 -c:a aac -b:a 24k -ac 1 \
    -map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact h264_bframes_aac.mp4
ffmpeg $q -i h264_bframes_aac.mp4 -itsoffset 0.5 -i h264_bframes_aac.mp4 -map 1:v -map 0:a -c copy \
    -map_metadata -1 -fflags +bitexact h264_aac_itsoffset.mp4
