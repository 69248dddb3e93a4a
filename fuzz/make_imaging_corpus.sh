#!/usr/bin/env bash
# Seeds the imaging fuzz corpus from the decoding tests' fixture pictures (built by
# tests/fixtures/build_imaging.sh): each picture under 6 KB, behind the byte that names its type
# (0 JPEG, 1 BMP, 2 GIF, 3 PNG, 4 icon, 5 TIFF, 6 TGA, 7 PCX, 8 WBMP, 10 netpbm). Usage:
# make_imaging_corpus.sh
# FIXTURE_DIR/imaging
set -euo pipefail
src=$1
out=$(cd "$(dirname "$0")" && pwd)/corpus/imaging
mkdir -p "$out"
declare -A code=([jpeg]=0 [bmp]=1 [gif]=2 [png]=3 [icon]=4 [tiff]=5 [tga]=6 [pcx]=7 [wbmp]=8 [pnm]=10)
while read -r name type _; do
    [ "$(stat -c %s "$src/$name")" -lt 6144 ] || continue
    { printf "\\x$(printf %02x "${code[$type]}")"; cat "$src/$name"; } > "$out/${name//./_}"
done < "$src/manifest.txt"
