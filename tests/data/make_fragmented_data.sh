#!/usr/bin/env bash
# Makes the fragmented movies of tests/data/conformance/ the way today's tools write
# them (ffmpeg's -movflags variants), small and a few seconds long, and the moov-ctts
# movie of tests/data/regression/. Needs ffmpeg with libx264 and libx265, and python3.
# The files are committed; the tests never run this.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/conformance"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -loglevel error -y -threads 1 "$@"; }
common=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
video=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=2)
audio=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+150*t)*t)|0.3*sin(2*PI*(500+100*t)*t):s=44100:d=2")
gop="keyint=12:min-keyint=12:scenecut=0:threads=1"
x264=(-c:v libx264 -profile:v main -x264-params "$gop:bframes=0" -b:v 100k)
x264b=(-c:v libx264 -profile:v high -x264-params "$gop:bframes=3:b-pyramid=normal" -b:v 100k)
aac=(-c:a aac -b:a 32k)

# One moof per key frame, nothing in the moov (base data offsets in tfhd).
ff "${video[@]}" "${audio[@]}" "${x264[@]}" "${aac[@]}" "${common[@]}" \
   -movflags frag_keyframe+empty_moov "$out/frag_empty_moov.mp4"
# Offsets counted from each moof (default-base-is-moof).
ff "${video[@]}" "${audio[@]}" "${x264[@]}" "${aac[@]}" "${common[@]}" \
   -movflags frag_keyframe+empty_moov+default_base_moof "$out/frag_default_base_moof.mp4"
# CMAF with B-frames: signed composition offsets in version 1 truns.
ff "${video[@]}" "${audio[@]}" "${x264b[@]}" "${aac[@]}" "${common[@]}" \
   -movflags cmaf "$out/frag_cmaf_bframes.mp4"
# One moof per track and fragment.
ff "${video[@]}" "${audio[@]}" "${x264[@]}" "${aac[@]}" "${common[@]}" \
   -movflags frag_keyframe+empty_moov+separate_moof "$out/frag_separate_moof.mp4"
# Short fragments (200 ms), most of them starting without a key frame.
ff "${video[@]}" "${audio[@]}" "${x264[@]}" "${aac[@]}" "${common[@]}" \
   -movflags empty_moov -frag_duration 200000 "$out/frag_duration.mp4"
# The first fragment's samples in the moov, then moofs.
ff "${video[@]}" "${audio[@]}" "${x264b[@]}" "${aac[@]}" "${common[@]}" \
   -movflags frag_keyframe "$out/frag_moov_samples.mp4"
# Fragmented HEVC, video only.
ff "${video[@]}" -c:v libx265 -tag:v hvc1 \
   -x265-params "keyint=12:min-keyint=12:scenecut=0:bframes=2:b-pyramid=0:open-gop=0:frame-threads=1:pools=none:log-level=error" \
   -b:v 100k "${common[@]}" -movflags frag_keyframe+empty_moov+default_base_moof "$out/frag_hevc.mp4"
# Fragmented AAC, audio only, a fragment every 500 ms.
ff "${audio[@]}" "${aac[@]}" "${common[@]}" -movflags empty_moov+default_base_moof -frag_duration 500000 \
   "$out/frag_aac.m4a"
# The per-track moofs with every tfdt 1700000000 s later, as a live recorder writes
# them (decode times counted from an epoch).
python3 "$here/../conformance/rewrite_epoch_tfdt.py" "$out/frag_separate_moof.mp4" "$out/frag_live_epoch.mp4"

# Tiny fragmented seeds for the fuzz targets (which take every movie under tests/data):
# a few frames of 64x48 video and audio in CMAF, and in per-track moofs with short
# fragments.
tiny=(-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.3 -f lavfi -i "sine=frequency=440:sample_rate=8000:d=0.3")
ff "${tiny[@]}" -c:v libx264 -profile:v high -x264-params "keyint=4:bframes=2:threads=1" -b:v 20k -c:a aac -b:a 8k \
   "${common[@]}" -movflags cmaf "$here/frag_seed_cmaf.mp4"
ff "${tiny[@]}" -c:v libx264 -x264-params "keyint=4:bframes=0:threads=1" -b:v 20k -c:a aac -b:a 8k \
   "${common[@]}" -movflags empty_moov+separate_moof -frag_duration 100000 "$here/frag_seed_separate.mp4"

# A B-frame movie with ctts in its moov and fragments in the older three-layout form:
# the fragment samples once ran past the end of the composition table.
python3 "$here/../conformance/make_fragmented.py" --keep-ctts "$out/h264_high_bframes_aac.mp4" \
   "$here/regression/ctts_in_moov_then_fragments.mp4"
ls -l "$out"/frag_* "$here"/frag_seed_* "$here/regression/ctts_in_moov_then_fragments.mp4"
