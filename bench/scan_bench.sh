#!/usr/bin/env bash
# Basic-scan speed against The Sleuth Kit and ntfsundelete, in one run on the same images:
#   a FAT32 image with 100,000 files (half of them deleted) and an NTFS image with 200,000 files
#   (half deleted). Prints the seconds of each tool and the ratios.
# Usage: bench/scan_bench.sh [BUILD_DIR]   (a Release build; default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
cli=$build/cli/zantro-cli
[ -x "$cli" ] || { echo "build zantro-cli first: cmake -B build-release -DCMAKE_BUILD_TYPE=Release && ninja -C build-release zantro-cli" >&2; exit 2; }
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
work=${BENCH_DIR:-$build/bench}
mkdir -p "$work"

# make_tree DIR FOLDERS FILES_PER_FOLDER: small files with distinct content, so each takes a cluster.
# 8.3 names: mtools makes unique short names for long ones with a search that grows with the folder.
make_tree() {
    local dir=$1 folders=$2 per=$3
    rm -rf "$dir"; mkdir -p "$dir"
    for d in $(seq 0 $((folders - 1))); do
        mkdir "$dir/folder$d"
        (cd "$dir/folder$d" && for f in $(seq 0 $((per - 1))); do echo "file $d/$f" > "f$f.txt"; done)
    done
}

fat=$work/bench_fat.img
if [ ! -f "$fat" ]; then
    make_tree "$work/fat_tree" 100 1000
    mkfs.fat -C -F 32 -S 512 -s 8 --invariant -i 12345678 "$fat" 2097152 >/dev/null
    mcopy -s -i "$fat" "$work"/fat_tree/folder* ::/
    for d in $(seq 0 2 99); do mdeltree -i "$fat" "::/folder$d"; done
    rm -rf "$work/fat_tree"
fi

ntfs=$work/bench_ntfs.img
if [ ! -f "$ntfs" ]; then
    make_tree "$work/ntfs_tree" 200 1000
    truncate -s 2G "$ntfs"
    mkntfs -F -f -q -T -s 512 -c 4096 "$ntfs" >/dev/null
    mnt=$(mktemp -d)
    ntfs-3g -o no_detach "$ntfs" "$mnt" & pid=$!
    for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
    cp -r "$work"/ntfs_tree/folder* "$mnt"/
    for d in $(seq 0 2 199); do rm -r "$mnt/folder$d"; done
    umount "$mnt"; wait "$pid" || true; rmdir "$mnt"
    rm -rf "$work/ntfs_tree"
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

cat "$fat" "$ntfs" > /dev/null  # both images in the page cache before timing
ours_fat=$(seconds "$cli" --volume "$fat" scan C:)
fls_fat=$(seconds fls -rd "$fat")
ours_ntfs=$(seconds "$cli" --volume "$ntfs" scan C:)
fls_ntfs=$(seconds fls -rd "$ntfs")
undelete_ntfs=$(seconds ntfsundelete "$ntfs" --scan)

echo "FAT32, 100,000 files:  zantro-cli scan ${ours_fat}s   fls -rd ${fls_fat}s   fls/zantro $(echo "$fls_fat / $ours_fat" | bc -l | cut -c1-5)x"
echo "NTFS, 200,000 files:   zantro-cli scan ${ours_ntfs}s   fls -rd ${fls_ntfs}s   fls/zantro $(echo "$fls_ntfs / $ours_ntfs" | bc -l | cut -c1-5)x"
echo "                       ntfsundelete --scan ${undelete_ntfs}s   zantro/ntfsundelete $(echo "$ours_ntfs / $undelete_ntfs" | bc -l | cut -c1-5)x"
