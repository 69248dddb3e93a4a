#!/usr/bin/env bash
# Deep-scan throughput and yield, side by side in one run on the same 2 GiB disk image (cached):
#   cat IMAGE > /dev/null (the physical limit), zantro-cli's physical-disk deep scan and volume deep
#   scan with all file types, and PhotoRec over the whole image with all its types.
# The image: an MBR disk with one FAT32 partition filled with 40 copies of each sample file (real
# encoders' output, tests/fixtures/build_filters.sh) between pseudo-random filler files, then
# formatted again. Prints seconds, GB/s and the ratios, then per file type how many of the image's
# files each tool recovered byte-exact.
# Usage: bench/deep_bench.sh [BUILD_DIR]   (a Release build with its fixtures; default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
cli=$build/cli/zantro-cli
samples=$build/fixtures/filters
make_data=$build/tests/fixtures/make_data
[ -x "$cli" ] && [ -d "$samples" ] || { echo "build first: ninja -C $build zantro-cli fixtures" >&2; exit 2; }
command -v photorec >/dev/null || { apt-get install -y -qq testdisk >/dev/null; }
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
work=${BENCH_DIR:-$build/bench}
mkdir -p "$work"
image=$work/deep_2g.img
copies=40

"$root/bench/make_deep_image.sh" "$image" "$samples" "$make_data"

now() { date +%s.%N; }
# Each timed command starts with nothing left to write back, so that what the command before it wrote
# does not slow it down; what a command writes itself is not waited for.
start() { sync; now; }
seconds() { echo "$2 - $1" | bc -l; }
gbps() { echo "2.147483648 / $1" | bc -l | cut -c1-5; }

cat "$image" > /dev/null
t0=$(start); cat "$image" > /dev/null; t1=$(now)
cat_s=$(seconds "$t0" "$t1")

out=$work/deep_out; rm -rf "$out"; mkdir -p "$out"; sync; sleep 2  # the last run's files are gone before timing
# The scans are timed before anything writes the recovered files, whose write-back would slow them.
t0=$(start); "$cli" --disk "$image" scan disk0 --yes > /dev/null; t1=$(now)
disk_scan_s=$(seconds "$t0" "$t1")
t0=$(start); "$cli" --disk "$image" scan C: --deep > /dev/null; t1=$(now)
volume_s=$(seconds "$t0" "$t1")
mkdir -p "$out/photorec"
t0=$(start); (cd "$out" && photorec /log /d "$out/photorec/recup" /cmd "$image" partition_none,fileopt,everything,enable,wholespace,search > /dev/null 2>&1); t1=$(now)
photorec_s=$(seconds "$t0" "$t1")
t0=$(start); "$cli" --disk "$image" recover disk0 --yes --to "$out/disk" > /dev/null; t1=$(now)
disk_s=$(seconds "$t0" "$t1")
"$cli" --disk "$image" recover C: --deep --to "$out/volume" > /dev/null

printf 'cat:                     %6.2f s  %s GB/s\n' "$cat_s" "$(gbps "$cat_s")"
printf 'zantro physical scan:    %6.2f s  %s GB/s  (scan + recover %.2f s)\n' "$disk_scan_s" "$(gbps "$disk_scan_s")" "$disk_s"
printf 'zantro volume deep scan: %6.2f s  %s GB/s\n' "$volume_s" "$(gbps "$volume_s")"
printf 'PhotoRec whole disk:     %6.2f s  %s GB/s\n' "$photorec_s" "$(gbps "$photorec_s")"
printf 'physical scan / PhotoRec: %.1fx   physical scan / cat: %.2f   volume scan / cat: %.2f\n' \
    "$(echo "$photorec_s / $disk_scan_s" | bc -l)" "$(echo "$cat_s / $disk_scan_s" | bc -l)" "$(echo "$cat_s / $volume_s" | bc -l)"

# Byte-exact yield per sample: how many of the image's copies each tool returned.
echo
printf '%-18s %8s %8s %8s\n' sample zantro-disk zantro-vol photorec
declare -A have
for dir in disk volume photorec; do
    while read -r sum _; do have["$dir:$sum"]=$(( ${have["$dir:$sum"]:-0} + 1 )); done \
        < <(find "$out/$dir" -type f -exec md5sum {} + 2>/dev/null)
done
for f in "$samples"/*; do
    sum=$(md5sum < "$f" | cut -d' ' -f1)
    printf '%-18s %8s %8s %8s\n' "$(basename "$f")" "${have["disk:$sum"]:-0}" "${have["volume:$sum"]:-0}" "${have["photorec:$sum"]:-0}"
done
echo "(each sample was written $copies times)"
