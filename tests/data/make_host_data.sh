#!/bin/sh
# Regenerates the movie with a text track that the program's tests read: H.264,
# a tx3g text track and AAC, in that file order. Run from this folder.
set -e
q="-hide_banner -loglevel error -y"
printf '1\n00:00:00,000 --> 00:00:00,400\nhello\n' > /tmp/mp4split_sub.srt
ffmpeg $q -f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 \
    -i /tmp/mp4split_sub.srt -t 0.5 -map 0:v -map 2:s -map 1:a -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -preset ultrafast -crf 45 -c:a aac -b:a 16k -ac 1 -c:s mov_text \
    -map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact h264_text_aac.mp4
rm -f /tmp/mp4split_sub.srt
