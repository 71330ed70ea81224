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
# avc3 whose avcC holds no parameter sets: x264 repeats them in every key frame, and
# the record's lists are emptied (the moov follows the mdat, so no offset moves).
ffmpeg $q $V -t 1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -crf 45 -x264-params repeat-headers=1 \
    -tag:v avc3 $bx /tmp/mp4split_avc3.mp4
python3 - /tmp/mp4split_avc3.mp4 h264_avc3_inband.mp4 <<'PY'
# Empties the parameter set lists of the avcC box (moov after mdat, so no chunk
# offset moves): the parameter sets are then only in the samples.
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def find(d, start, end, path):
    o = start
    while o + 8 <= end:
        size, kind = struct.unpack('>I4s', d[o:o + 8])
        if kind == path[0]:
            if len(path) == 1:
                return [o]
            child = o + 8 + {b'stsd': 8, b'avc3': 78}.get(kind, 0)
            rest = find(d, child, o + size, path[1:])
            if rest:
                return [o] + rest
        o += size
    return None
chain = find(data, 0, len(data), [b'moov', b'trak', b'mdia', b'minf', b'stbl', b'stsd', b'avc3', b'avcC'])
avcc = chain[-1]
size = struct.unpack('>I', data[avcc:avcc + 4])[0]
new = bytes(data[avcc + 8:avcc + 13]) + bytes([0xE0, 0])  # header fields, 0 SPS, 0 PPS
shrink = size - 8 - len(new)
data[avcc + 8:avcc + size] = new
for box in chain:
    s = struct.unpack('>I', data[box:box + 4])[0]
    data[box:box + 4] = struct.pack('>I', s - shrink)
open(sys.argv[2], 'wb').write(data)
PY
rm -f /tmp/mp4split_avc3.mp4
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
# AAC 7.1: ffmpeg gives this layout channelConfiguration 7 (eight channels).
ffmpeg $q -f lavfi -i "sine=d=0.2" -af "aformat=channel_layouts=7.1" -c:a aac -b:a 64k $bx aac_71.mp4
# Ordinary PCM movies of many frames, all in one chunk as ffmpeg writes them: fuzz
# seeds that walk long chunks.
ffmpeg $q -f lavfi -i sine=d=0.5 -c:a pcm_s16le $bx pcm_s16le_22k.mov
ffmpeg $q -f lavfi -i sine=d=0.25:sample_rate=48000 -ac 2 -c:a pcm_s24le $bx pcm_s24le_stereo_12k.mov
ffmpeg $q -f lavfi -i sine=d=2:sample_rate=48000 -c:a pcm_u8 $bx pcm_u8_96k.mov
