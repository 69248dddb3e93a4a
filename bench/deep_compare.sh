#!/usr/bin/env bash
# The deep scan of this build beside another build's (the main line's, before a change) on the deep-scan
# benchmarks' 2 GiB disk (bench/make_deep_image.sh): whether both list the same files (path, size,
# first unit, rating; the folders' scan times left out) and how long each takes, the physical-disk
# scan and the volume deep scan, each run ROUNDS times (default 3) in turn so that other work on the machine
# weighs on both alike. Prints the best time of each and the ratio.
# Usage: bench/deep_compare.sh OTHER_ZANTRO_CLI [BUILD_DIR]   (Release builds; default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=$1
build=${2:-$root/build-release}
cli=$build/cli/zantro-cli
samples=${SAMPLES_DIR:-$build/fixtures/filters}
make_data=${MAKE_DATA:-$build/tests/fixtures/make_data}
[ -x "$cli" ] && [ -x "$other" ] || { echo "build both first" >&2; exit 2; }
work=${BENCH_DIR:-$build/bench}
mkdir -p "$work"
image=$work/deep_2g.img
"$root/bench/make_deep_image.sh" "$image" "$samples" "$make_data"

now() { date +%s.%N; }
# listing CLI ARGS...: the scan's entries, one line each, without the times.
listing() {
    local tool=$1
    shift
    "$tool" --disk "$image" "$@" --json |
        python3 -c 'import json,sys; [print(e["path"], e["size"], e["firstUnit"], e["rating"]) for e in json.load(sys.stdin)["entries"]]' |
        sort
}
cat "$image" > /dev/null
declare -A best
for round in $(seq 1 "${ROUNDS:-3}"); do
    for tool in other ours; do
        exe=$other; [ $tool = ours ] && exe=$cli
        for scan in disk volume; do
            args=(scan disk0 --yes); [ $scan = volume ] && args=(scan C: --deep)
            t0=$(now); "$exe" --disk "$image" "${args[@]}" > /dev/null; t1=$(now)
            s=$(echo "$t1 - $t0" | bc -l)
            key=$tool:$scan
            if [ -z "${best[$key]:-}" ] || (( $(echo "$s < ${best[$key]}" | bc -l) )); then best[$key]=$s; fi
        done
    done
done
for scan in disk volume; do
    args=(scan disk0 --yes); [ $scan = volume ] && args=(scan C: --deep)
    if diff <(listing "$other" "${args[@]}") <(listing "$cli" "${args[@]}") > "$work/deep_compare_$scan.diff"; then
        same="same files"
    else
        same="DIFFERENT files (see $work/deep_compare_$scan.diff)"
    fi
    printf '%-7s scan: other %6.2f s, this build %6.2f s, ratio %.2f; %s (%d entries)\n' "$scan" \
        "${best[other:$scan]}" "${best[ours:$scan]}" "$(echo "${best[ours:$scan]} / ${best[other:$scan]}" | bc -l)" \
        "$same" "$(listing "$cli" "${args[@]}" | wc -l)"
done
