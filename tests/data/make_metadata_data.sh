#!/bin/sh
# Regenerates the movies of the metadata tests. Run from this folder.
#  meta_chapters_tags.mp4: H.264 and AAC, three chapters (a chpl list and a chapter
#    track), iTunes tags (title, artist, album, comment, genre, date, description,
#    copyright, track).
#  meta_cover_timecode.mp4: H.264, a JPEG cover (covr) and a tmcd track at 01:00:00:00.
#  meta_quicktime_dropframe.mov: QuickTime udta texts and a drop-frame tmcd track.
#  meta_rotated_colour.mp4: H.264 turned by 90 degrees (tkhd matrix), pixels of 4:3
#    (pasp) and BT.709 full-range colour (colr nclx).
set -e
q="-hide_banner -loglevel error -y"
cat > /tmp/mp4split_meta.txt <<'META'
;FFMETADATA1
title=My Movie
artist=Some Artist
album=The Album
comment=Nice one
genre=Rock
date=2024
description=A short description
copyright=(c) Us
track=3/12

[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Intro

[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Middle part

[CHAPTER]
TIMEBASE=1/1000
START=2000
END=3000
title=Ende – fin
META
ffmpeg $q -f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i sine=duration=3:sample_rate=8000 \
    -i /tmp/mp4split_meta.txt -map_metadata 2 -map_chapters 2 -c:v libx264 -preset ultrafast \
    -c:a aac -b:a 16k -shortest -fflags +bitexact -flags:v +bitexact -flags:a +bitexact meta_chapters_tags.mp4
ffmpeg $q -f lavfi -i color=red:size=16x16 -frames:v 1 /tmp/mp4split_cover.jpg
ffmpeg $q -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -i /tmp/mp4split_cover.jpg -map 0 -map 1 \
    -c:v:0 libx264 -preset ultrafast -c:v:1 copy -disposition:v:1 attached_pic -metadata title="Cover Test" \
    -metadata artist="Ärtist" -timecode 01:00:00:00 -fflags +bitexact -flags:v +bitexact meta_cover_timecode.mp4
ffmpeg $q -f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=1 -c:v libx264 -preset ultrafast \
    -timecode '00:59:59;28' -metadata title="QT Title" -metadata author="QT Author" -metadata comment="QT comment" \
    -metadata copyright="QT (c)" -fflags +bitexact -flags:v +bitexact meta_quicktime_dropframe.mov
ffmpeg $q -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -preset ultrafast -vf setsar=4/3 \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range pc -fflags +bitexact -flags:v +bitexact \
    /tmp/mp4split_rot.mp4
# The matrix only survives a copy (an encode turns the picture instead).
ffmpeg $q -i /tmp/mp4split_rot.mp4 -c copy -metadata:s:v:0 rotate=90 -fflags +bitexact meta_rotated_colour.mp4
cp /tmp/mp4split_cover.jpg meta_cover.jpg
rm -f /tmp/mp4split_meta.txt /tmp/mp4split_cover.jpg /tmp/mp4split_rot.mp4
