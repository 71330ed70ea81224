#!/usr/bin/env bash
# Compares mp4split against its peers in one run: the commands of each comparison
# are run in turn, round after round (the order rotating), pinned to one processor;
# the report gives medians, ratios of medians and peak memory, and checks the goals.
#
#   bench/run.sh [-n ROUNDS] [-c CPU] [-d DIR] [-b BUILD_DIR] [--no-build] [--micro]
#
# -n ROUNDS   rounds per comparison (default 11)
# -c CPU      processor to pin every command to (default: the last one)
# -d DIR      scratch directory for the inputs and outputs (default /tmp/mp4split-bench)
# -b BUILD    build directory (default build-bench beside this script's parent), Release
# --no-build  use the programs already built
# --micro     also run the Google Benchmark micro-benchmarks afterwards
#
# Needs bash, taskset, /usr/bin/time, awk, ffmpeg, mediainfo and python3 (input
# generation); on Debian or Ubuntu: apt-get install util-linux time gawk ffmpeg
# mediainfo python3 (and cmake, ninja-build, g++ and libbenchmark-dev for the build).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rounds=11
cpu=$(($(nproc) - 1))
dir=${BENCH_DIR:-/tmp/mp4split-bench}
build=$root/build-bench
do_build=1
micro=0
while [[ $# -gt 0 ]]; do
    case $1 in
    -n) rounds=$2; shift 2 ;;
    -c) cpu=$2; shift 2 ;;
    -d) dir=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --micro) micro=1; shift ;;
    -h | --help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
    esac
done

if ((do_build)); then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMP4SPLIT_BENCH=ON >/dev/null
    targets=(mp4split mpeg4split)
    ((micro)) && targets+=(bench_container_bench bench_delivery_bench bench_page_ring_bench)
    ninja -C "$build" -j4 "${targets[@]}" >/dev/null
fi
mp4split=$build/mp4split
[[ -x $mp4split ]] || { echo "run.sh: $mp4split not built" >&2; exit 1; }

"$here/make_inputs.sh" "$dir" 2>/dev/null
out=$dir/out
log=$dir/log
rm -rf "$out" "$log"
mkdir -p "$out/mp4split" "$out/ffmpeg" "$out/mp4split-12" "$out/ffmpeg-12" "$out/mp4split-hevc" "$out/ffmpeg-hevc" "$log"
# No registry entry of another build may be picked up: the module beside the
# program is used.
export MP4SPLIT_REGISTRY=$dir/registry.txt
rm -f "$MP4SPLIT_REGISTRY"

movie=$dir/movie.mp4
movie12=$dir/movie_12min.mp4
book=$dir/audiobook_1m.mp4
hevc=$dir/movie_hevc_1080p.mp4
for f in "$dir"/*.mp4; do
    cat "$f" >/dev/null # into the page cache: every command reads from memory
done

# The commands by label.
declare -A cmd
cmd[true]="true"
cmd[cat]="cat $movie"
cmd[demux]="$mp4split demux $movie -o $out/mp4split"
cmd[ffmpeg-demux]="ffmpeg -nostdin -v error -y -i $movie -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f h264 $out/ffmpeg/track0.h264 -map 0:a:0 -c copy -f adts $out/ffmpeg/track1.aac"
cmd[play]="$mp4split play $movie"
cmd[ffmpeg-null]="ffmpeg -nostdin -v error -i $movie -map 0 -c copy -f null -"
cmd[info-1k]="$mp4split info $dir/audio_1k.mp4"
cmd[play-1k]="$mp4split play $dir/audio_1k.mp4"
cmd[info-100k]="$mp4split info $dir/audio_100k.mp4"
cmd[info-1m]="$mp4split info $dir/audio_1m.mp4"
cmd[play-flat]="$mp4split play $dir/interleaved_flat.mp4"
cmd[play-runs]="$mp4split play $dir/interleaved_runs.mp4"
cmd[info-flat]="$mp4split info $dir/interleaved_flat.mp4"
cmd[info-runs]="$mp4split info $dir/interleaved_runs.mp4"
# Movies of many ordinary samples: what one sample costs.
cmd[play-book]="$mp4split play $book"
cmd[ffmpeg-null-book]="ffmpeg -nostdin -v error -i $book -map 0 -c copy -f null -"
cmd[cat-12]="cat $movie12"
cmd[play-12]="$mp4split play $movie12"
cmd[demux-12]="$mp4split demux $movie12 -o $out/mp4split-12"
cmd[ffmpeg-demux-12]="ffmpeg -nostdin -v error -y -i $movie12 -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f h264 $out/ffmpeg-12/track0.h264 -map 0:a:0 -c copy -f adts $out/ffmpeg-12/track1.aac"
# Large samples: 1080p HEVC, about 190 KB a picture.
cmd[demux-hevc]="$mp4split demux $hevc -o $out/mp4split-hevc"
cmd[ffmpeg-demux-hevc]="ffmpeg -nostdin -v error -y -i $hevc -map 0:v:0 -c copy -bsf:v hevc_mp4toannexb -f hevc $out/ffmpeg-hevc/track0.hevc -map 0:a:0 -c copy -f adts $out/ffmpeg-hevc/track1.aac"
cmd[info-tracks]="$mp4split info $dir/tracks_1k.mp4"
cmd[packets-tracks]="$mp4split packets $dir/tracks_1k.mp4"
# Fragmented movies: the open of 10,000 moofs.
cmd[info-frag]="$mp4split info $dir/fragments_10k.mp4"
# The fragmented audio recording: info against mediainfo's reading of it, and
# against play for the peak memory.
cmd[info-frag-audio]="$mp4split info $dir/fragments_audio_10k.mp4"
cmd[play-frag-audio]="$mp4split play $dir/fragments_audio_10k.mp4"
cmd[mediainfo-frag-audio]="mediainfo $dir/fragments_audio_10k.mp4"

# The demuxers write 200 MB each: they start from an empty output directory whose
# earlier files are already on disk, so that neither pays for the other's writeback
# or for truncating a file still being written back.
declare -A before
empty_dir() {
    rm -f "$1"/*
    sync -f "$1"
}
before[demux]="empty_dir $out/mp4split"
before[ffmpeg-demux]="empty_dir $out/ffmpeg"
before[demux-12]="empty_dir $out/mp4split-12"
before[ffmpeg-demux-12]="empty_dir $out/ffmpeg-12"
before[demux-hevc]="empty_dir $out/mp4split-hevc"
before[ffmpeg-demux-hevc]="empty_dir $out/ffmpeg-hevc"

# Every command must work before anything is timed.
for label in "${!cmd[@]}"; do
    if ! ${cmd[$label]} >/dev/null 2>"$log/$label.err"; then
        echo "run.sh: '$label' failed: ${cmd[$label]}" >&2
        cat "$log/$label.err" >&2
        exit 1
    fi
done

# One timed run: wall time in microseconds from bash's clock, peak resident set from
# /usr/bin/time; both appended to the label's files.
run_once() {
    local label=$1 t0 t1
    if [[ -n ${before[$label]:-} ]]; then
        ${before[$label]}
    fi
    t0=$EPOCHREALTIME
    taskset -c "$cpu" /usr/bin/time -f %M -o "$log/$label.rss1" ${cmd[$label]} >/dev/null 2>>"$log/$label.err"
    t1=$EPOCHREALTIME
    echo "${t0/./} ${t1/./}" | awk '{ print $2 - $1 }' >>"$log/$label.us"
    tail -n 1 "$log/$label.rss1" >>"$log/$label.rss"
}

# Alternates the commands of one comparison, rotating who goes first.
compare() { # [-x FACTOR] labels...: FACTOR times the rounds (for short commands)
    local factor=1
    if [[ $1 == -x ]]; then
        factor=$2
        shift 2
    fi
    local labels=("$@") n=${#@} r i
    for label in "${labels[@]}"; do
        run_once "$label" # warm-up, not counted
        : >"$log/$label.us"
        : >"$log/$label.rss"
    done
    for ((r = 0; r < rounds * factor; r++)); do
        for ((i = 0; i < n; i++)); do
            run_once "${labels[$(((i + r) % n))]}"
        done
    done
}

median() { sort -n "$log/$1.$2" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v v="$(median "$1" us)" 'BEGIN { printf "%.1f", v / 1000 }'; }
mib() { awk -v v="$(median "$1" rss)" 'BEGIN { printf "%.1f", v / 1024 }'; }
ratio() { awk -v a="$(median "$1" us)" -v b="$(median "$2" us)" 'BEGIN { printf "%.3f", a / b }'; }
mib_ratio() { awk -v a="$(median "$1" rss)" -v b="$(median "$2" rss)" 'BEGIN { printf "%.3f", a / b }'; }

compare true cat play ffmpeg-null
compare demux ffmpeg-demux
compare -x 3 info-1k info-100k info-1m play-1k
compare play-flat play-runs info-flat info-runs
compare info-tracks packets-tracks

# The 10,000-track movie is refused (exit status 2): one run each, timed alike.
for c in info packets; do
    t0=$EPOCHREALTIME
    status=0
    taskset -c "$cpu" /usr/bin/time -f %M -o "$log/refuse-$c.rss" "$mp4split" $c "$dir/tracks_10k.mp4" >/dev/null 2>"$log/refuse-$c.err" || status=$?
    t1=$EPOCHREALTIME
    [[ $status == 2 ]] || { echo "run.sh: $c on tracks_10k.mp4 exited with $status, not 2" >&2; exit 1; }
    echo "${t0/./} ${t1/./}" | awk '{ print $2 - $1 }' >"$log/refuse-$c.us"
    tail -n 1 "$log/refuse-$c.rss" >"$log/refuse-$c.rss1" && mv "$log/refuse-$c.rss1" "$log/refuse-$c.rss"
done
compare -x 3 info-frag info-1k
compare -x 3 info-frag-audio mediainfo-frag-audio play-frag-audio
compare play-book ffmpeg-null-book
compare cat-12 play-12
compare demux-12 ffmpeg-demux-12
compare demux-hevc ffmpeg-demux-hevc

# Sample counts and the splitter's largest sample buffer come from the program itself.
movie_samples=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie" | awk "{ s += \$1 } END { print s }")
max_packet=$(ffprobe -v error -show_entries packet=size -of csv=p=0 "$movie" | sort -n | tail -1)
movie_bytes=$(stat -c %s "$movie")

# The report is written inside a pipeline (a subshell): a missed goal leaves a mark
# in the log directory for the exit status.
rm -f "$log/missed"
goal() { # label, measured, comparison (awk expression on v)
    local ok
    ok=$(awk -v v="$2" "BEGIN { print ($3) ? \"met\" : \"MISSED\" }")
    [[ $ok == met ]] || echo "$1" >>"$log/missed"
    printf '  %-62s %10s   %s\n' "$1" "$2" "$ok"
}

{
    echo "machine: $(nproc) processors, $(lscpu | sed -n 's/^Model name: *//p' | head -1); pinned to processor $cpu"
    echo "rounds: $rounds per comparison ($((rounds * 3)) for info), commands alternating; medians of wall time and peak RSS"
    echo "movie: $movie_bytes bytes, $movie_samples samples, largest sample $max_packet bytes"
    echo
    printf '  %-14s %10s %10s   %s\n' command "median ms" "peak MiB" "command line"
    for label in true cat play ffmpeg-null demux ffmpeg-demux info-1k info-100k info-1m play-1k \
        play-flat play-runs info-flat info-runs info-tracks packets-tracks info-frag \
        info-frag-audio mediainfo-frag-audio play-frag-audio \
        play-book ffmpeg-null-book cat-12 play-12 demux-12 ffmpeg-demux-12 demux-hevc ffmpeg-demux-hevc; do
        printf '  %-14s %10s %10s   %s\n' "$label" "$(ms "$label")" "$(mib "$label")" "${cmd[$label]//$dir\//}"
    done
    echo
    echo "goals (ratios of medians):"
    goal "demux / ffmpeg demux (at most 0.5)" "$(ratio demux ffmpeg-demux)" "v <= 0.5"
    goal "play / ffmpeg pure demux (at most 0.333)" "$(ratio play ffmpeg-null)" "v <= 1/3"
    goal "play / cat (at most 2)" "$(ratio play cat)" "v <= 2"
    echo "  (ffmpeg pure demux / cat: $(ratio ffmpeg-null cat))"
    goal "info 1,000,000 / info 100,000 samples (at most 12)" "$(ratio info-1m info-100k)" "v <= 12"
    # Less the fixed cost, where the 100,000-sample open stands out of the noise of a
    # whole process (a millisecond here); below that the quotient means nothing and the
    # micro-benchmark BM_OpenAudio shows the open's cost per sample instead.
    net=$(awk -v a="$(median info-1m us)" -v b="$(median info-100k us)" -v z="$(median info-1k us)" \
        'BEGIN { if (b - z < 1000) print "n/a"; else printf "%.3f", (a - z) / (b - z) }')
    if [[ $net == n/a ]]; then
        printf '  %-62s %10s\n' "  the same less the fixed cost (info on 1,000 samples)" "n/a: within the noise"
    else
        goal "  the same less the fixed cost (info on 1,000 samples)" "$net" "v <= 12"
    fi
    # Delivery per sample: play less the open (info) of the same movie, 300,000 samples.
    per=$(awk -v pf="$(median play-flat us)" -v pr="$(median play-runs us)" \
        -v f="$(median info-flat us)" -v r="$(median info-runs us)" \
        'BEGIN { printf "%.1f %.1f %.3f", (pf - f) * 1000 / 300000, (pr - r) * 1000 / 300000, (pr - r) / (pf - f) }')
    read -r per_flat per_runs per_ratio <<<"$per"
    echo "  delivery per sample: ${per_flat} ns with 1 sample-to-chunk entry, ${per_runs} ns with 100,000"
    goal "delivery per sample, 100,000 entries / 1 entry (at most 1.25)" "$per_ratio" "v <= 1.25"
    bps=$(awk -v a="$(median info-1m rss)" -v b="$(median info-100k rss)" 'BEGIN { printf "%.1f", (a - b) * 1024 / 900000 }')
    echo "  peak memory of the open: $bps bytes per sample (info, 1,000,000 against 100,000 samples)"
    echo "  peak memory of play on the interleaved movies: $(awk -v a="$(median play-flat rss)" -v b="$(median play-runs rss)" \
        -v z="$(median play-1k rss)" 'BEGIN { printf "%.1f and %.1f", (a - z) * 1024 / 300000, (b - z) * 1024 / 300000 }') bytes per sample over play on 1,000 samples"
    # The page ring: 64 pages of the largest sample (page-rounded, with room for the
    # configuration prefix), laid on 2 MiB pages; the tables; the fixed cost of a
    # playing graph (play on the 1,000-sample movie, whose own ring is small).
    bound=$(awk -v z="$(median play-1k rss)" -v m="$max_packet" -v s="$movie_samples" -v b="$bps" 'BEGIN {
        page = (int((m + 4095) / 4096) + 1) * 4096; ring = 64 * page; huge = 2 * 1048576
        ring = int((ring + huge - 1) / huge) * huge
        printf "%.1f", (z * 1024 + ring + s * b * 2) / 1048576 }')
    goal "play peak MiB (bound: tiny play + page ring + 2 x tables = $bound)" "$(mib play)" "v <= $bound"
    echo "  movies of many small samples: audiobook_1m.mp4 1,000,000 samples; movie_12min.mp4 $(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie12" | paste -sd+) samples, $(stat -c %s "$movie12") bytes"
    goal "play 1,000,000 AAC samples / ffmpeg pure demux (at most 0.15)" "$(ratio play-book ffmpeg-null-book)" "v <= 0.15"
    goal "play 12-minute movie / cat (at most 1.5)" "$(ratio play-12 cat-12)" "v <= 1.5"
    goal "demux 12-minute movie / ffmpeg demux (at most 0.5)" "$(ratio demux-12 ffmpeg-demux-12)" "v <= 0.5"
    echo "  large samples: movie_hevc_1080p.mp4 $(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$hevc" | paste -sd+) samples, $(stat -c %s "$hevc") bytes"
    goal "demux 1080p HEVC movie / ffmpeg demux (at most 0.5)" "$(ratio demux-hevc ffmpeg-demux-hevc)" "v <= 0.5"
    for c in info packets; do
        goal "$c on 10,000 tracks, refused: ms (at most 1000)" "$(ms refuse-$c)" "v <= 1000"
        goal "$c on 10,000 tracks, refused: peak MiB (at most 256)" "$(mib refuse-$c)" "v <= 256"
    done
    goal "info on 10,000 fragments, ms (at most 250)" "$(ms info-frag)" "v <= 250"
    goal "info on 8,614 audio fragments / mediainfo (at most 0.5)" "$(ratio info-frag-audio mediainfo-frag-audio)" "v <= 0.5"
    goal "  its peak memory / play's (at most 1.5)" "$(mib_ratio info-frag-audio play-frag-audio)" "v <= 1.5"
    echo "  demux output bytes: mp4split $(stat -c %s "$out/mp4split/track0.h264") + $(stat -c %s "$out/mp4split/track1.aac"), ffmpeg $(stat -c %s "$out/ffmpeg/track0.h264") + $(stat -c %s "$out/ffmpeg/track1.aac")"
    echo "  HEVC demux output bytes: mp4split $(stat -c %s "$out/mp4split-hevc/track0.hevc") + $(stat -c %s "$out/mp4split-hevc/track1.aac"), ffmpeg $(stat -c %s "$out/ffmpeg-hevc/track0.hevc") + $(stat -c %s "$out/ffmpeg-hevc/track1.aac")"
} | tee "$dir/report.txt"

if ((micro)); then
    for b in container_bench delivery_bench page_ring_bench; do
        taskset -c "$cpu" "$build/bench_$b" --benchmark_min_time=0.2 2>/dev/null | tee -a "$dir/report.txt"
    done
fi
[[ ! -s $log/missed ]]
