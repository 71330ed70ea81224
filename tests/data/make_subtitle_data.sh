#!/bin/sh
# Regenerates the movies with a subtitle track that the subtitle tests read: H.264
# and a tx3g track of four cues (styles, a line break, text beyond ASCII, gaps
# between cues, which ffmpeg fills with empty samples), English and named, plain and
# as fragments behind an empty moov; the same cues alone in a QuickTime movie, under a
# QuickTime text entry; and as GStreamer's mp4mux writes them, a subtitle track
# alone, plain and fragmented (gst-launch-1.0 with gstreamer1.0-plugins-good; the
# tests only read the files). Run from this folder.
set -e
q="-hide_banner -loglevel error -y"
srt=/tmp/mp4split_subtitles.srt
printf '1\n00:00:00,500 --> 00:00:01,200\nHello <i>world</i>\n\n2\n00:00:01,500 --> 00:00:02,250\nSecond line\ntwo rows\n\n3\n00:00:02,300 --> 00:00:02,900\n<b>Bold</b> caf\303\251 <u>under</u>\n\n4\n00:00:02,900 --> 00:00:03,000\nlast\n\n' > $srt
for f in plain frag; do
    flags=""
    [ $f = frag ] && flags="-movflags +frag_keyframe+empty_moov"
    ffmpeg $q -f lavfi -i testsrc=size=64x48:rate=5:duration=3 -i $srt -map 0:v -map 1:s -pix_fmt yuv420p \
        -c:v libx264 -preset ultrafast -crf 45 -g 5 -c:s mov_text -metadata:s:s:0 language=eng \
        -metadata:s:s:0 title="English subs" -map_metadata -1 -fflags +bitexact -flags:v +bitexact $flags \
        tx3g_$f.mp4
done
# QuickTime: ffmpeg puts its timed-text samples under a QuickTime text entry.
ffmpeg $q -i $srt -c:s mov_text -metadata:s:s:0 language=eng -fflags +bitexact qttext.mov
for f in plain frag; do
    flags=""
    [ $f = frag ] && flags="fragment-duration=1000"
    gst-launch-1.0 -q filesrc location=$srt ! subparse ! "text/x-raw,format=utf8" ! mp4mux $flags ! \
        filesink location=tx3g_gst_$f.mp4
done
rm -f $srt
