#!/usr/bin/env bash
# Seeds the imaging fuzz corpus from the decoding tests' fixture pictures (built by
# tests/fixtures/build_imaging.sh): each picture under 6 KB, behind the byte that names its type
# (0 JPEG, 1 BMP, 2 GIF, 3 PNG, 4 icon, 5 TIFF, 6 TGA, 7 PCX, 8 WBMP, 10 netpbm); a few cut to 60 %
# as a damaged picture is; and the hostile headers no tool writes, built here byte by byte. Usage:
# make_imaging_corpus.sh FIXTURE_DIR/imaging
set -euo pipefail
src=$1
out=$(cd "$(dirname "$0")" && pwd)/corpus/imaging
mkdir -p "$out"
declare -A code=([jpeg]=0 [bmp]=1 [gif]=2 [png]=3 [icon]=4 [tiff]=5 [tga]=6 [pcx]=7 [wbmp]=8 [pnm]=10)
typebyte() { printf "\\x$(printf %02x "$1")"; }
while read -r name type _; do
    [ "$(stat -c %s "$src/$name")" -lt 6144 ] || continue
    { typebyte "${code[$type]}"; cat "$src/$name"; } > "$out/${name//./_}"
done < "$src/manifest.txt"

# Cut short: the decoders show the part that came.
for f in baseline.jpg:0 progressive.jpg:0 interlaced.png:3 gif.gif:2; do
    name=${f%:*}
    { typebyte "${f#*:}"; head -c $(($(stat -c %s "$src/$name") * 6 / 10)) "$src/$name"; } > "$out/cut_${name//./_}"
done

# le16 VALUE / le32 VALUE: little-endian bytes.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
# A PCX of 1 × 4 pixels whose four 8-bit planes claim 65,535 bytes a line, with 2 KB of 63-byte runs.
{
    typebyte 7
    printf '\x0a\x05\x01\x08'; le16 0; le16 0; le16 0; le16 3
    head -c 53 /dev/zero; printf '\x04'; le16 65535; head -c 60 /dev/zero
    for _ in $(seq 1024); do printf '\xff\x80'; done
} > "$out/crafted_long_lines_pcx"
# A 1 × 1 RLE8 bitmap (two colours) with 1 KB of 255-pixel runs, then the end-of-bitmap code.
{
    typebyte 1
    printf 'BM'; le32 $((62 + 2048 + 2)); le32 0; le32 62
    le32 40; le32 1; le32 1; le16 1; le16 8; le32 1; le32 0; le32 0; le32 0; le32 2; le32 0
    le32 0x0000ff; le32 0x00ff00
    for _ in $(seq 1024); do printf '\xff\x01'; done
    printf '\x00\x01'
} > "$out/crafted_long_runs_bmp"
