#!/usr/bin/env bash
# Requests and bytes of mp4split reading the bench movies over HTTP: lighttpd on
# 127.0.0.1 serves the inputs of bench/make_inputs.sh, and each command's debug
# output gives its count (`http: N requests on C connections, B bytes received`).
#
#   bench/http.sh [-d DIR] [-b BUILD_DIR]
#
# -d DIR    the inputs (default /tmp/mp4split-bench; made when missing)
# -b BUILD  the build directory with mp4split (default build beside this script's parent)
#
# Needs lighttpd (apt-get install lighttpd). Exits with 0 only when every goal is
# met: `info` on the 12-minute movie (moov after mdat) at most 8 requests and 4 MiB,
# `play` and `demux` at most 1.1 times the file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dir=${BENCH_DIR:-/tmp/mp4split-bench}
build=$root/build
while [[ $# -gt 0 ]]; do
    case $1 in
    -d) dir=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "http.sh: unknown argument $1" >&2; exit 1 ;;
    esac
done
[[ -s $dir/movie_12min.mp4 ]] || "$here/make_inputs.sh" "$dir"
tool=$build/mp4split
[[ -x $tool ]] || { echo "http.sh: no $tool (make build first)" >&2; exit 1; }

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/lighttpd.conf" <<EOF
server.document-root = "$dir"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
EOF
timeout 3600 lighttpd -D -f "$work/lighttpd.conf" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
base=http://127.0.0.1:$port

failed=0
# Runs the command on the movie's URL; prints its figures and checks them against
# at most MAX_REQUESTS requests and MAX_BYTES bytes (0: no limit).
measure() {
    local command=$1 movie=$2 max_requests=$3 max_bytes=$4
    local size line requests bytes verdict=ok
    size=$(stat -c %s "$dir/$movie")
    rm -rf "$work/out"
    local args=($command "$base/$movie")
    [[ $command == demux ]] && args+=(-o "$work/out")
    line=$(MP4SPLIT_DEBUG=1 "$tool" "${args[@]}" 2>&1 >/dev/null | grep '^http: .* requests on' | tail -1)
    requests=$(awk '{print $2}' <<<"$line")
    bytes=$(awk '{print $7}' <<<"$line")
    if [[ -z $requests ]] || { [[ $max_requests -gt 0 ]] && [[ $requests -gt $max_requests ]]; } ||
        { [[ $max_bytes -gt 0 ]] && [[ $bytes -gt $max_bytes ]]; }; then
        verdict=MISSED
        failed=1
    fi
    local goal=""
    [[ $max_requests -gt 0 ]] && goal+=" [<= $max_requests requests]"
    [[ $max_bytes -gt 0 ]] && goal+=" [<= $max_bytes bytes]"
    printf '%-6s %-18s %11d bytes: %4d requests, %11d bytes received (%.3f x the file)%s %s\n' \
        "$command" "$movie" "$size" "$requests" "$bytes" "$(awk -v b="$bytes" -v s="$size" 'BEGIN{print b/s}')" \
        "$goal" "$verdict"
}

echo "mp4split over HTTP from lighttpd on 127.0.0.1 ($(lighttpd -v 2>&1 | head -1)); goals in brackets"
size12=$(stat -c %s "$dir/movie_12min.mp4")
measure info movie_12min.mp4 8 $((4 * 1024 * 1024))
measure play movie_12min.mp4 0 $((size12 * 11 / 10))
measure demux movie_12min.mp4 0 $((size12 * 11 / 10))
size=$(stat -c %s "$dir/movie.mp4")
# Its first key frame alone is some hundred KB: the open's reads of the first
# samples fetch a few MB ahead.
measure info movie.mp4 8 0
measure play movie.mp4 0 $((size * 11 / 10))
size=$(stat -c %s "$dir/fragments_10k.mp4")
measure info fragments_10k.mp4 0 $((size * 11 / 10))
measure play fragments_10k.mp4 0 $((size * 11 / 10))
exit $failed
