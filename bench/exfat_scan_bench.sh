#!/usr/bin/env bash
# Basic-scan speed on exFAT against The Sleuth Kit, in one run on the same image: an exFAT volume made
# by mkfs.exfat holding 100,000 files in 100 folders, filled through exfat-fuse, then every other file
# of each folder deleted (exfat-fuse shrinks a folder whose last entries go, so whole deleted folders
# would leave most of their entries in freed clusters, which only fls searches, as orphans). Prints the seconds of each tool (best of three, image in the page cache) and their ratio,
# and how many deleted files each lists.
# Usage: bench/exfat_scan_bench.sh [BUILD_DIR]   (a Release build; default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
cli=$build/cli/zantro-cli
[ -x "$cli" ] || { echo "build zantro-cli first: cmake -B build-release -DCMAKE_BUILD_TYPE=Release && ninja -C build-release zantro-cli" >&2; exit 2; }
export LC_ALL=C.UTF-8
. "$root/tests/fixtures/common.sh"
work=${BENCH_DIR:-$build/bench}
mkdir -p "$work"

fill() {
    local m=$1 d
    for d in $(seq 0 99); do
        mkdir "$m/folder$d"
        (cd "$m/folder$d" && for f in $(seq 0 999); do echo "file $d/$f" > "f$f.txt"; done)
    done
    for d in $(seq 0 99); do (cd "$m/folder$d" && rm $(seq -f 'f%g.txt' 0 2 999)); done
}

img=$work/bench_exfat_half.img
if [ ! -f "$img" ]; then
    truncate -s 1G "$img.tmp"
    mkfs.exfat -c 4K "$img.tmp" >/dev/null
    with_exfat_mount "$img.tmp" fill
    mv "$img.tmp" "$img"
fi

# seconds COMMAND...: wall time of the best of three runs, output discarded
seconds() {
    local best=""
    for _ in 1 2 3; do
        local start end t
        start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%.3f' "$best"
}

cat "$img" > /dev/null
ours=$(seconds "$cli" --volume "$img" scan C:)
fls_time=$(seconds fls -rd "$img")
ours_deleted=$("$cli" --volume "$img" scan C: | grep -c '已删除的文件 (' || true)
fls_deleted=$(fls -rd "$img" | grep -c '^r/r' || true)
fls_orphans=$(fls -rd "$img" | grep -c '^-/r' || true)
echo "exFAT, 100,000 files (50,000 deleted):  zantro-cli scan ${ours}s   fls -rd ${fls_time}s   fls/zantro $(echo "$fls_time / $ours" | bc -l | cut -c1-5)x"
echo "deleted files listed:  zantro-cli ${ours_deleted}   fls -rd ${fls_deleted} (and ${fls_orphans} orphans)"
