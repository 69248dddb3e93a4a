#!/usr/bin/env bash
# The thumbnail benchmark's volume, made once: a FAT32 volume (4 KiB clusters, sparse where nothing
# was written) holding 10,000 JPEG photos, then formatted again so that only a deep scan finds them.
# Every 166th photo is camera-sized (4000 × 3000, about 5.5 MB; two of the three kinds carry a
# 160 × 120 EXIF thumbnail as cameras write one, made by exiftool), the others are small (320 × 240,
# about 15 KB); ImageMagick makes them from seeded plasma, so the same image comes out every time.
# About 470 MB are written.
# Usage: bench/make_thumb_image.sh IMAGE   (does nothing when IMAGE exists)
set -euo pipefail
image=$1
[ -f "$image" ] && exit 0
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
convert=/usr/bin/convert
work=$(mktemp -d "$(dirname "$image")/thumbs.XXXXXX"); trap 'rm -rf "$work"' EXIT

# 40 small pictures and three camera-sized ones (noise makes them as large as a camera's).
for seed in $(seq 1 40); do
    $convert -seed "$seed" -size 320x240 plasma: -quality 85 "$work/small$seed.jpg"
done
for seed in 1 2 3; do
    $convert -seed $((100 + seed)) -size 1000x750 plasma: -resize 4000x3000! -attenuate 0.4 +noise Gaussian \
        -quality 90 "$work/camera$seed.jpg"
done
for seed in 1 2; do
    $convert "$work/camera$seed.jpg" -resize 160x120! -quality 80 "$work/thumb$seed.jpg"
    exiftool -q -overwrite_original "-ThumbnailImage<=$work/thumb$seed.jpg" "$work/camera$seed.jpg"
done

# 100 folders of 100 photos (mtools is slow on one huge folder), in disk order as they are copied.
tree=$work/tree
n=0
for folder in $(seq -w 0 99); do
    mkdir -p "$tree/d$folder"
    for i in $(seq 1 100); do
        if [ $((n % 166)) -eq 0 ]; then
            cp "$work/camera$((n / 166 % 3 + 1)).jpg" "$tree/d$folder/IMG_$n.JPG"
        else
            cp "$work/small$((n % 40 + 1)).jpg" "$tree/d$folder/IMG_$n.JPG"
        fi
        n=$((n + 1))
    done
done

part=$image.part
rm -f "$part"
mkfs.fat -C -F 32 -S 512 -s 8 --invariant -i 12345678 -n PHOTOS "$part" $((600 * 1024)) >/dev/null
for folder in "$tree"/*; do
    mcopy -s -i "$part" "$folder" ::/
done
mkfs.fat -F 32 -S 512 -s 8 --invariant -i 12345678 -n FORMATTED "$part" >/dev/null
mv "$part" "$image"
