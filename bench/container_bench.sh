#!/usr/bin/env bash
# Deep scan of one 2 GiB disk as a raw image, as qcow2 and as a split E01 set, in one run, with each
# container's read rate next to its own tools reading the same container:
#   cat IMAGE > /dev/null                      the physical limit of the raw image
#   qemu-img convert -O raw DISK.qcow2 (tmpfs)  qemu's qcow2 reader
#   ewfexport -t - case.E01 > /dev/null        libewf's own export tool
#   zantro-cli --disk X scan disk0 --yes       the physical-disk deep scan with all file types
# The disk: deep_bench.sh's (bench/make_deep_image.sh), shared with it. Prints seconds and
# GB/s of disk bytes per reader, and the ratio of each container's deep scan to the raw one.
# Usage: bench/container_bench.sh [BUILD_DIR]   (a Release build with its fixtures; default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
cli=$build/cli/zantro-cli
samples=$build/fixtures/filters
make_data=$build/tests/fixtures/make_data
[ -x "$cli" ] && [ -x "$make_data" ] && [ -d "$samples" ] || { echo "build first: ninja -C $build zantro-cli fixtures" >&2; exit 2; }
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
work=${BENCH_DIR:-$build/bench}
mkdir -p "$work"
image=$work/deep_2g.img

"$root/bench/make_deep_image.sh" "$image" "$samples" "$make_data"
[ -f "$work/container_2g.qcow2" ] || qemu-img convert -f raw -O qcow2 "$image" "$work/container_2g.qcow2"
if [ ! -f "$work/case.E01" ]; then
    # 640 MiB segments: the set is split (E01 … E04) as a real acquisition of a larger disk is.
    (cd "$work" && ewfacquire -u -q -t case -c deflate:fast -S 640MiB -C bench -D bench -e bench -E 1 -N bench \
        "$image" > /dev/null)
fi

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
gbps() { echo "2.147483648 / $1" | bc -l | cut -c1-5; }
ratio() { echo "$1 / $2" | bc -l | cut -c1-5; }

cat "$image" "$work"/container_2g.qcow2 "$work"/case.E0* > /dev/null   # all in the page cache
t0=$(now); cat "$image" > /dev/null; t1=$(now); cat_s=$(seconds "$t0" "$t1")

tmp=$(mktemp -d /dev/shm/container_bench.XXXXXX); trap 'rm -rf "$tmp"' EXIT
t0=$(now); qemu-img convert -f qcow2 -O raw "$work/container_2g.qcow2" "$tmp/out.raw"; t1=$(now)
qemu_s=$(seconds "$t0" "$t1"); rm -f "$tmp/out.raw"
t0=$(now); ewfexport -u -q -t - "$work/case.E01" > /dev/null 2>&1; t1=$(now)
ewfexport_s=$(seconds "$t0" "$t1")

declare -A scan_s found
for kind in raw qcow2 E01; do
    case $kind in
        raw) disk=$image ;;
        qcow2) disk=$work/container_2g.qcow2 ;;
        E01) disk=$work/case.E01 ;;
    esac
    t0=$(now); "$cli" --disk "$disk" scan disk0 --yes > "$tmp/$kind.txt"; t1=$(now)
    scan_s[$kind]=$(seconds "$t0" "$t1")
    found[$kind]=$(grep -c '已删除的文件 (' "$tmp/$kind.txt" || true)
done

printf '%-44s %8s %8s\n' "reader (2 GiB disk)" "seconds" "GB/s"
printf '%-44s %8.2f %8s\n' "cat raw image > /dev/null" "$cat_s" "$(gbps "$cat_s")"
printf '%-44s %8.2f %8s\n' "qemu-img convert qcow2 -> raw (tmpfs)" "$qemu_s" "$(gbps "$qemu_s")"
printf '%-44s %8.2f %8s\n' "ewfexport E01 -> stdout > /dev/null" "$ewfexport_s" "$(gbps "$ewfexport_s")"
for kind in raw qcow2 E01; do
    printf '%-44s %8.2f %8s   %s files\n' "zantro-cli deep scan disk0 ($kind)" "${scan_s[$kind]}" "$(gbps "${scan_s[$kind]}")" \
        "${found[$kind]}"
done
echo "deep scan through qcow2 / raw: $(ratio "${scan_s[qcow2]}" "${scan_s[raw]}")x the time;" \
    "through E01 / raw: $(ratio "${scan_s[E01]}" "${scan_s[raw]}")x"
cmp -s "$tmp/raw.txt" "$tmp/qcow2.txt" && echo "qcow2 finds what raw finds" || echo "qcow2 and raw lists differ (scan times in the list may differ by a minute)"
cmp -s "$tmp/raw.txt" "$tmp/E01.txt" && echo "E01 finds what raw finds" || echo "E01 and raw lists differ (scan times in the list may differ by a minute)"
