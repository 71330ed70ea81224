#!/usr/bin/env bash
# Makes the benchmark inputs in a scratch directory (default /tmp/mp4split-bench):
# a plain H.264 + AAC movie of about 200 MB, 12 minutes of 640x360 H.264 + AAC of about
# the same size but seven times the samples, 36 s of 1080p HEVC + AAC of about the same
# size in large samples (about 190 KB a picture), audio movies of 1,000,000, 100,000 and
# 1,000 samples (and one of 1,000,000 samples of ordinary AAC frame size, about 51 MB),
# and two interleaved two-track movies of 300,000 samples that differ only in their
# sample-to-chunk layout (one entry against 100,000 entries per track); a
# fragmented movie of 10,000 moofs, and a fragmented audio movie of 8,614.
# Files that already exist are kept; delete them to make them again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-${BENCH_DIR:-/tmp/mp4split-bench}}
mkdir -p "$dir"

# Seconds of 1280x720 video at 30 frames per second; ~2 MB per second at this quality.
seconds=${BENCH_MOVIE_SECONDS:-100}

make_one() {
    local out=$1
    shift
    if [[ -s $out ]]; then
        return
    fi
    echo "making $out" >&2
    "$@" "$out.part"
    mv "$out.part" "$out"
}

encode_movie() {
    # libx264 with two B-frames so that the movie has a composition offset table
    # and key-frame table, as camera and encoder output usually does.
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1280x720:rate=30" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t "$seconds" -c:v libx264 -preset ultrafast -x264-params bframes=2:keyint=60 -crf 6 \
        -pix_fmt yuv420p -c:a aac -b:a 128k -f mp4 "$1"
}

# 12 minutes of 640x360 at 30 frames per second with 48 kHz AAC: 21,600 video and
# 33,751 audio samples of ordinary sizes, the shape of a download.
encode_small_movie() {
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=640x360:rate=30" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t 720 -c:v libx264 -preset ultrafast -x264-params bframes=2:keyint=60 -crf 20 \
        -pix_fmt yuv420p -c:a aac -b:a 128k -f mp4 "$1"
}

# 36 s of 1920x1080 HEVC at 30 frames per second (libx265, two B-frames) with 48 kHz
# AAC: 1,080 pictures of about 190 KB each at a fixed quantiser, about 205 MB.
encode_hevc_movie() {
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t 36 -c:v libx265 -preset ultrafast -x265-params bframes=2:keyint=60:qp=3:log-level=error \
        -pix_fmt yuv420p -tag:v hvc1 -c:a aac -b:a 128k -f mp4 "$1"
}

gen() {
    python3 "$here/gen_movie.py" "$@"
}

make_one "$dir/movie.mp4" encode_movie
make_one "$dir/movie_12min.mp4" encode_small_movie
make_one "$dir/movie_hevc_1080p.mp4" encode_hevc_movie
make_one "$dir/audio_1m.mp4" gen --samples 1000000 --chunk 10
# An audiobook's shape: a million samples of 51 bytes (about 19 kbit/s AAC) in
# chunks of about a second.
make_one "$dir/audiobook_1m.mp4" gen --samples 1000000 --chunk 43 --sample-size 51
make_one "$dir/audio_100k.mp4" gen --samples 100000 --chunk 10
# The same kind of movie with next to no samples: the fixed cost of an open.
make_one "$dir/audio_1k.mp4" gen --samples 1000 --chunk 10
# Chunks alternating between 1 and 2 samples make every chunk its own
# sample-to-chunk entry: 100,000 chunks and entries, 150,000 samples per track.
make_one "$dir/interleaved_runs.mp4" gen --samples 150000 --chunk 1 --stsc-runs 100000 --tracks 2
# The same samples and interleaving with one sample per chunk: a single entry.
make_one "$dir/interleaved_flat.mp4" gen --samples 150000 --chunk 1 --tracks 2
# Many tracks of ten samples each: 1,000 (the most the splitter takes) and 10,000
# (refused at once).
make_one "$dir/tracks_1k.mp4" gen --samples 10 --chunk 10 --tracks 1000
make_one "$dir/tracks_10k.mp4" gen --samples 10 --chunk 10 --tracks 10000

# Fragmented movie: 10,000 moofs, one per video frame (every frame a key frame), with
# the audio of each in its own traf, as ffmpeg writes frag_keyframe+empty_moov.
encode_fragments() {
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=64x48:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=8000" \
        -frames:v 10000 -t 400 -c:v libx264 -preset ultrafast -g 1 -c:a aac -b:a 16k \
        -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 "$1"
}
make_one "$dir/fragments_10k.mp4" encode_fragments

# A long fragmented audio recording: 1,000 s of AAC in fragments of about 100 ms
# (8,614 moofs, each of one traf and one trun of five frames), as ffmpeg writes
# frag_duration with empty_moov+default_base_moof.
encode_audio_fragments() {
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=d=1000 -c:a aac -frag_duration 100000 \
        -movflags +empty_moov+default_base_moof -f mp4 "$1"
}
make_one "$dir/fragments_audio_10k.mp4" encode_audio_fragments

ls -l "$dir"/*.mp4 >&2
