#!/bin/sh
# Regenerates the small movies of the sample entries beyond the first ones: avc3 and
# hev1, AC-3, E-AC-3, Opus, FLAC, ALAC, AV1, VP9, PCM in every layout QuickTime
# describes, and H.264 with two of these codecs in one movie. Made with ffmpeg 5.1;
# run from this folder. Each is a second or less and a few kilobytes.
set -e
q="-hide_banner -loglevel error -y"
bx="-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
A="-f lavfi -i sine=frequency=440:sample_rate=48000"
V="-f lavfi -i testsrc=size=64x64:rate=10"
ffmpeg $q $V -t 1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -crf 45 -tag:v avc3 $bx h264_avc3.mp4
ffmpeg $q $V -t 1 -pix_fmt yuv420p -c:v libx265 -preset ultrafast -crf 45 -x265-params log-level=error \
    -tag:v hev1 $bx hevc_hev1.mp4
ffmpeg $q $A -t 0.5 -c:a ac3 -b:a 32k $bx ac3.mp4
ffmpeg $q $A -t 0.5 -c:a eac3 -b:a 32k $bx eac3.mp4
ffmpeg $q $A -t 0.5 -ac 2 -c:a libopus -b:a 16k $bx opus.mp4
ffmpeg $q -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a flac -strict -2 $bx flac.mp4
ffmpeg $q -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a alac $bx alac.mp4
ffmpeg $q $V -t 1 -pix_fmt yuv420p -c:v libaom-av1 -cpu-used 8 -crf 60 -b:v 0 $bx av1.mp4
ffmpeg $q $V -t 1 -pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -crf 60 -b:v 0 $bx vp9.mp4
ffmpeg $q $V $A -t 0.5 -map 0:v -map 1:a -map 1:a -pix_fmt yuv420p -c:v libx264 -preset ultrafast -crf 45 \
    -c:a:0 libopus -b:a:0 16k -c:a:1 ac3 -b:a:1 32k $bx h264_opus_ac3.mp4
# PCM: codec, channels, name. QuickTime writes 8 and 16 bits as version 0 twos/sowt/raw,
# 24, 32 and 64 bits as version 1 in24/in32/fl32/fl64 with an enda box.
for layout in pcm_s16be:1:twos_mono16 pcm_s8:1:sowt_s8 pcm_u8:1:raw_u8 pcm_s16le:6:sowt_6ch \
              pcm_s24be:2:in24_be pcm_s24le:2:in24_le pcm_s32be:2:in32_be pcm_f32le:2:fl32_le \
              pcm_f64be:1:fl64_be; do
    codec=${layout%%:*}; rest=${layout#*:}; channels=${rest%%:*}; name=${rest#*:}
    ffmpeg $q -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.25 -ac $channels -c:a $codec $bx pcm_$name.mov
done
# More than 2 channels of 24 bits at a rate above 65535: a version 2 lpcm entry.
ffmpeg $q -f lavfi -i sine=frequency=440:sample_rate=96000 -t 0.02 -ac 3 -c:a pcm_s24le $bx pcm_lpcm_3ch.mov
