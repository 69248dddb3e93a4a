#!/usr/bin/env bash
# The deep-scan benchmarks' disk, made once: a 2 GiB MBR disk with one FAT32 partition filled with 40
# copies of each sample file (real encoders' output, tests/fixtures/build_filters.sh) between 40 MiB
# pseudo-random filler files, then formatted again.
# Usage: bench/make_deep_image.sh IMAGE SAMPLES_DIR MAKE_DATA   (does nothing when IMAGE exists)
set -euo pipefail
image=$1 samples=$2 make_data=$3
[ -f "$image" ] && exit 0
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
work=$(dirname "$image")
part=$work/deep_part.img
rm -f "$part"
mkfs.fat -C -F 32 -S 512 -s 8 -h 2048 --invariant -i 12345678 -n BENCH "$part" $((2048 * 1024 - 2048)) >/dev/null
tree=$work/deep_tree; rm -rf "$tree"; mkdir -p "$tree"
for i in $(seq 1 40); do
    for f in "$samples"/*; do cp "$f" "$tree/c${i}_$(basename "$f")"; done
    "$make_data" bin $((9000 + i)) $((40 * 1024 * 1024)) > "$tree/c${i}_filler.bin"
done
mcopy -i "$part" "$tree"/* ::/
mkfs.fat -F 32 -S 512 -s 8 -h 2048 --invariant -i 12345678 -n BENCH "$part" >/dev/null
truncate -s 2G "$image.part"
printf 'label: dos\n2048,,c\n' | sfdisk -q "$image.part"
dd if="$part" of="$image.part" bs=1M seek=1 conv=notrunc,sparse status=none
mv "$image.part" "$image"
rm -rf "$tree" "$part"
