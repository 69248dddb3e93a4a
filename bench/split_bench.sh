#!/usr/bin/env bash
# Split pictures: how many JPEGs cut in two each tool gets back byte-exact, and how long it takes.
# The image: a FAT32 volume (4 KiB clusters), formatted, whose free space holds JPEGs written by dd at
# cluster boundaries: camera-like photos (cjpeg, 4:2:2 sampling, restart markers, an EXIF block with
# a thumbnail by exiftool), ImageMagick's baseline and progressive pictures. Most are cut in two at a
# random cluster boundary, with other data between the pieces (random bytes, a whole picture, text);
# the rest lie whole between them. Then zantro-cli's volume deep scan and PhotoRec with its brute
# force (paranoid_bf) run over the same image, and their output is compared with the originals.
# Usage: bench/split_bench.sh [BUILD_DIR] [SPLIT_COUNT]   (a Release build; default build-release, 60)
# SKIP_PHOTOREC=1 leaves PhotoRec out (its brute force takes minutes); BENCH_DIR chooses the work folder;
# BENCH_SEED another layout (where the cuts fall and what lies between the pieces).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
count=${2:-60}
cli=$build/cli/zantro-cli
[ -x "$cli" ] || { echo "build first: ninja -C $build zantro-cli" >&2; exit 2; }
command -v photorec >/dev/null || apt-get install -y -qq testdisk >/dev/null
command -v exiftool >/dev/null || apt-get install -y -qq libimage-exiftool-perl >/dev/null
export LC_ALL=C.UTF-8
work=${BENCH_DIR:-$build/bench}/split
rm -rf "$work"; mkdir -p "$work/pictures"
pics=$work/pictures

# The pictures: a third each of camera-like, ImageMagick baseline and ImageMagick progressive.
total=$((count + count / 3))
for i in $(seq 1 "$total"); do
    w=$((800 + (i * 137) % 1400)); h=$((600 + (i * 91) % 900))
    case $((i % 3)) in
        0)  /usr/bin/convert -seed "$i" -size ${w}x${h} plasma: -depth 8 ppm:- |
                cjpeg -quality 92 -sample 2x1 -restart 2B > "$pics/p$i.jpg"
            /usr/bin/convert "$pics/p$i.jpg" -resize 160x120 "$work/thumb.jpg"
            exiftool -q -overwrite_original -Make=Canon -Model="EOS 5D" -DateTimeOriginal="2024:05:0$((i % 9 + 1)) 10:00:00" \
                "-ThumbnailImage<=$work/thumb.jpg" "$pics/p$i.jpg" ;;
        1)  /usr/bin/convert -seed "$i" -size ${w}x${h} plasma: -quality 88 "$pics/p$i.jpg" ;;
        2)  /usr/bin/convert -seed "$i" -size ${w}x${h} plasma: -quality 85 -interlace JPEG "$pics/p$i.jpg" ;;
    esac
done
/usr/bin/convert -size 100x100 xc:white "$work/unused.png"

image=$work/split.img
mkfs.fat -C -F 32 -S 512 -s 8 --invariant -i 12345678 -n SPLIT "$image" $((320 * 1024)) >/dev/null
data_start=$(fsstat "$image" | awk '/Data Area:/ {print $4; exit}')

# The layout, written by dd: the first $count pictures cut in two, the others whole in the gaps.
python3 - "$image" "$data_start" "$pics" "$count" "$total" "$work/layout.txt" <<'PY'
import os, random, sys
image, data_start, pics, count, total, layout = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
cluster = 4096
rng = random.Random(int(os.environ.get("BENCH_SEED", "31")))
whole = [open(f"{pics}/p{i}.jpg", "rb").read() for i in range(count + 1, total + 1)]
text = ("A line of text between the pieces of a picture.\n" * 2000).encode()
with open(image, "r+b") as out, open(layout, "w") as log:
    c = 3
    def put(data):
        global c
        out.seek(data_start * 512 + (c - 2) * cluster)
        out.write(data)
        first = c
        c += (len(data) + cluster - 1) // cluster
        return first
    for i in range(1, count + 1):
        data = open(f"{pics}/p{i}.jpg", "rb").read()
        units = (len(data) + cluster - 1) // cluster
        k = rng.randint(1, units - 1)
        a = put(data[:k * cluster])
        kind = rng.choice(["random", "picture", "text"])
        if kind == "random":
            put(os.urandom(cluster * rng.randint(1, 64)))
        elif kind == "picture" and whole:
            put(whole.pop())
        else:
            put(text[:cluster * rng.randint(1, 24)])
        b = put(data[k * cluster:])
        log.write(f"p{i}.jpg {a}:{k} {b}:{units - k} {kind}\n")
        c += rng.randint(0, 3)
    for data in whole:
        put(data)
PY

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
# byte_exact DIR FIRST LAST: how many of pictures FIRST..LAST the folder holds byte-exact.
byte_exact() {
    local found=0
    declare -A have=()
    while read -r sum _; do have[$sum]=1; done < <(find "$1" -type f -exec md5sum {} + 2>/dev/null)
    for i in $(seq "$2" "$3"); do
        sum=$(md5sum < "$pics/p$i.jpg" | cut -d' ' -f1)
        [ -n "${have[$sum]:-}" ] && found=$((found + 1))
    done
    echo "$found"
}

cat "$image" > /dev/null
out=$work/zantro; rm -rf "$out"
t0=$(now); "$cli" --volume "$image" recover C: --deep --to "$out" > /dev/null; t1=$(now)
zantro_s=$(seconds "$t0" "$t1")
t0=$(now); "$cli" --volume "$image" scan C: --deep > /dev/null; t1=$(now)
scan_s=$(seconds "$t0" "$t1")

prec=$work/photorec; rm -rf "$prec"; mkdir -p "$prec"
t0=$(now)
[ "${SKIP_PHOTOREC:-0}" = 1 ] || (cd "$prec" && timeout 3600 photorec /log /d "$prec/recup" /cmd "$image" \
    partition_none,options,paranoid_bf,fileopt,everything,disable,jpg,enable,search > /dev/null 2>&1) || true
t1=$(now)
photorec_s=$(seconds "$t0" "$t1")

printf 'image: %s MiB of JPEG data, %d pictures cut in two, %d whole\n' \
    "$(du -cm "$pics"/*.jpg | tail -1 | cut -f1)" "$count" $((total - count))
printf '%-28s %10s %10s %10s\n' tool split whole seconds
printf '%-28s %7d/%-3d %7d/%-3d %9.2f  (scan alone %.2f s)\n' "zantro-cli deep scan" \
    "$(byte_exact "$out" 1 "$count")" "$count" "$(byte_exact "$out" $((count + 1)) "$total")" $((total - count)) "$zantro_s" "$scan_s"
printf '%-28s %7d/%-3d %7d/%-3d %9.2f\n' "PhotoRec brute force" \
    "$(byte_exact "$prec" 1 "$count")" "$count" "$(byte_exact "$prec" $((count + 1)) "$total")" $((total - count)) "$photorec_s"
rm -rf "$out" "$prec/recup"*
