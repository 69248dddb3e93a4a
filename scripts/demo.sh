#!/usr/bin/env bash
# The main job: installs what is missing, builds zantro-cli, the desktop program zantro and the launcher
# zantro-launcher, makes a demo disk image with the fixture builders (an MBR disk with FAT16, FAT32 and
# NTFS partitions holding deleted files), lists its drives, scans each volume and recovers everything
# found into demo-recovered/, then deep-scans a disk whose partition was formatted over real files and
# recovers them by content. Usage: scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTRO_TESTS=ON >/dev/null
if ! ninja -C build-release -j"$(nproc)" zantro-cli zantro zantro-launcher fixtures > build-release/demo-build.log 2>&1; then
    tail -40 build-release/demo-build.log >&2
    exit 1
fi
disk=build-release/fixtures/mbr.img
cli=build-release/cli/zantro-cli
out=$root/demo-recovered

echo "== zantro-cli --disk $disk drives"
"$cli" --disk "$disk" drives
for drive in C: D: E:; do
    echo
    echo "== zantro-cli --disk $disk scan $drive"
    "$cli" --disk "$disk" scan "$drive"
done
rm -rf "$out"
for drive in C: D: E:; do
    echo
    echo "== zantro-cli --disk $disk recover $drive --to $out/${drive%:}"
    "$cli" --disk "$disk" recover "$drive" --to "$out/${drive%:}"
done

# A disk whose FAT32 partition held photos, documents, music and archives and was formatted again:
# only a deep scan of the whole disk finds them, by their content.
lost=build-release/fixtures/deep_disk.img
echo
echo "== zantro-cli --disk $lost scan disk0 --yes   (deep scan of the whole disk)"
"$cli" --disk "$lost" scan disk0 --yes
echo
echo "== zantro-cli --disk $lost recover disk0 --yes --to $out/disk0"
"$cli" --disk "$lost" recover disk0 --yes --to "$out/disk0"
echo
echo "Recovered files are in $out"
echo "The desktop program on the same disk: build-release/engine/ui/zantro --disk $disk"
echo "The launcher: build-release/launcher/zantro-launcher --disk $disk   (needs a display, or xvfb-run -a)"
