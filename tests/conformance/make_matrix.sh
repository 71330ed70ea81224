#!/usr/bin/env bash
# Makes the conformance movies in tests/data/conformance/ with ffmpeg and the
# rewriters beside this script (needs ffmpeg with libx264 and libx265, and python3).
# The files are committed; the tests never run this.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../data/conformance"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

ff() { ffmpeg -hide_banner -loglevel error -y -threads 1 "$@"; }
common=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
video=(-f lavfi -i testsrc2=size=64x48:rate=25:duration=1.6)
# Rising tones, so that no two stretches of audio are alike.
stereo=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+150*t)*t)|0.3*sin(2*PI*(500+100*t)*t):s=44100:d=1.6")
gop="keyint=12:min-keyint=12:scenecut=0:threads=1"

# H.264 baseline with AAC LC.
ff "${video[@]}" "${stereo[@]}" -c:v libx264 -profile:v baseline -x264-params "$gop" \
   -c:a aac -b:a 48k "${common[@]}" "$out/h264_baseline_aac.mp4"
# H.264 High with B-frames (composition offsets; the video starts late) and AAC LC.
ff "${video[@]}" "${stereo[@]}" -c:v libx264 -profile:v high -x264-params "$gop:bframes=3:b-pyramid=normal" \
   -c:a aac -b:a 48k "${common[@]}" "$out/h264_high_bframes_aac.mp4"
# Interlaced H.264 (frame_mbs_only_flag 0), video only.
ff -f lavfi -i testsrc2=size=64x64:rate=25:duration=1.6 -c:v libx264 -profile:v main \
   -x264-params "$gop:interlaced=1:tff=1" "${common[@]}" "$out/h264_interlaced.mp4"
# The same interlaced pictures stored at twice the rate, as one field per sample
# would be: the sample count no longer matches the SPS frame rate.
ff -itsscale 0.5 -i "$out/h264_interlaced.mp4" -c copy "${common[@]}" "$out/h264_field_samples.mp4"
# H.264 with 2-byte NAL length fields, rewritten from a 4-byte file.
ff "${video[@]}" -c:v libx264 -profile:v main -x264-params "$gop:bframes=0" "${common[@]}" "$work/nal4.mp4"
python3 "$here/rewrite_nal2.py" "$work/nal4.mp4" "$out/h264_nal2.mp4"
# HEVC in hvc1 with B-frames, video only.
ff "${video[@]}" -c:v libx265 -tag:v hvc1 \
   -x265-params "keyint=12:min-keyint=12:scenecut=0:bframes=2:b-pyramid=0:open-gop=0:frame-threads=1:pools=none:log-level=error" \
   "${common[@]}" "$out/hevc_hvc1.mp4"
# MPEG-4 Visual with B-frames, video only.
ff "${video[@]}" -c:v mpeg4 -g 12 -bf 1 -q:v 6 -sc_threshold 1000000000 "${common[@]}" -flags:v +cgop+bitexact "$out/mpeg4_visual.mp4"
# H.263 with AMR-NB in 3GP.
python3 "$here/make_raw_streams.py" amr "$work/noise.amr" 80
ff -f lavfi -i testsrc2=size=176x144:rate=25:duration=1.6 -i "$work/noise.amr" -c:v h263 -g 12 -q:v 20 \
   -c:a copy "${common[@]}" -f 3gp "$out/h263_amr.3gp"
# AAC LC mono at 22050 Hz, audio only.
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*(250+120*t)*t):s=22050:d=1.6" -c:a aac -b:a 32k "${common[@]}" "$out/aac_lc_mono.m4a"
# MP3 in MP4, audio only.
ff "${stereo[@]}" -c:a libmp3lame -b:a 64k "${common[@]}" "$out/mp3.mp4"
# Big-endian (twos) and little-endian (sowt) PCM in QuickTime movies.
pcm=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+150*t)*t)|0.3*sin(2*PI*(500+100*t)*t):s=8000:d=1.2")
ff "${pcm[@]}" -c:a pcm_s16be "${common[@]}" -f mov "$out/pcm_twos.mov"
ff "${pcm[@]}" -c:a pcm_s16le "${common[@]}" -f mov "$out/pcm_sowt.mov"
# G.711 in QuickTime movies: A-law stereo and mu-law mono (alaw and ulaw entries).
ff "${pcm[@]}" -t 0.6 -c:a pcm_alaw "${common[@]}" -f mov "$out/alaw.mov"
ff "${pcm[@]}" -t 0.6 -ac 1 -c:a pcm_mulaw "${common[@]}" -f mov "$out/ulaw.mov"
# MP3 in a QuickTime movie (the '.mp3' entry): MPEG-2 Layer III, mono 22050 Hz.
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*(250+120*t)*t):s=22050:d=0.8" -c:a libmp3lame -b:a 32k "${common[@]}" \
   -f mov "$out/mp3.mov"
# Motion JPEG: the QuickTime jpeg and mjpa entries, and JPEG in an mp4v entry (object type 0x6C).
mjpeg=(-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mjpeg -q:v 12)
ff "${mjpeg[@]}" "${common[@]}" -f mov "$out/mjpeg_jpeg.mov"
ff "${mjpeg[@]}" -tag:v mjpa "${common[@]}" -f mov "$out/mjpeg_mjpa.mov"
ff "${mjpeg[@]}" "${common[@]}" -f mp4 "$out/mjpeg_mp4v.mp4"
# H.264 and AAC with a 3GPP timed-text track ('text' handler, tx3g entry).
printf '1\n00:00:00,000 --> 00:00:00,800\nHello\n\n2\n00:00:00,800 --> 00:00:01,500\nWorld\n' > "$work/text.srt"
ff "${video[@]}" "${stereo[@]}" -i "$work/text.srt" -map 0 -map 1 -map 2 -c:v libx264 -profile:v baseline \
   -x264-params "$gop" -c:a aac -b:a 48k -c:s mov_text "${common[@]}" "$work/text.mp4"
python3 "$here/rewrite_text_handler.py" "$work/text.mp4" "$out/timed_text.mp4"
# co64 chunk offsets, rewritten from the baseline movie.
python3 "$here/rewrite_co64.py" "$out/h264_baseline_aac.mp4" "$out/co64.mp4"
# Two audio tracks: AAC LC stereo 44100 Hz and AAC LC mono 48000 Hz.
ff "${stereo[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*(700+200*t)*t):s=48000:d=1.6" -map 0 -map 1 \
   -c:a aac -b:a:0 48k -b:a:1 32k "${common[@]}" "$out/two_audio.mp4"
# The narrow fragmented layout, from the baseline movie.
python3 "$here/make_fragmented.py" "$out/h264_baseline_aac.mp4" "$out/fragmented.mp4"
# MUTA: the raw PCM input form, 16-bit stereo at 44100 Hz.
ff -f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+150*t)*t)|0.3*sin(2*PI*(500+100*t)*t):s=44100:d=0.25" -f s16le "$work/muta.pcm"
python3 "$here/make_raw_streams.py" muta "$work/muta.pcm" "$out/muta.raw"
ls -l "$out"
