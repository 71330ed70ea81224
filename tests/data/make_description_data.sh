#!/bin/sh
# Regenerates the small codec files the description tests read (ffmpeg with
# libx264, libx265 and libmp3lame). Run from this folder; the outputs are kept
# in the tree, so this is only needed to change them.
set -e
F="-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
V="-f lavfi -i testsrc=size=176x144:rate=10"
A="-f lavfi -i sine=frequency=440:sample_rate=44100"
q="-hide_banner -loglevel error -y"
ffmpeg $q $V $A -t 0.5 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -preset ultrafast -crf 40 \
    -c:a aac -b:a 32k -ac 2 $F h264_aac.mp4
ffmpeg $q $V $A -t 0.5 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -preset ultrafast -crf 40 -g 2 \
    -c:a aac -b:a 32k -ac 2 -movflags frag_keyframe+empty_moov $F h264_aac_frag.mp4
ffmpeg $q $A -t 0.5 -c:a libmp3lame -b:a 128k -ac 2 $F mp3_128k_44100.mp4
ffmpeg $q -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.1 -c:a pcm_s16be -ac 2 $F pcm_twos.mov
ffmpeg $q -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.1 -c:a pcm_s16le -ac 2 $F pcm_sowt.mov
ffmpeg $q $V -t 0.5 -pix_fmt yuv420p -c:v h263 -q:v 20 $F h263.3gp
ffmpeg $q $V -t 0.5 -pix_fmt yuv420p -c:v mpeg4 -q:v 20 -aspect 4:3 $F mpeg4_part2.mp4
ffmpeg $q $V -t 0.5 -pix_fmt yuv420p -c:v libx265 -preset ultrafast -crf 40 -tag:v hvc1 \
    -x265-params log-level=error $F hevc_176x144.mp4
