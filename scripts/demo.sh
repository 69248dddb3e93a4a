#!/usr/bin/env bash
# The main job: installs what is missing, builds zantro-cli, makes a demo disk image with the fixture
# builders (an MBR disk with FAT16, FAT32 and NTFS partitions holding deleted files) and runs
# zantro-cli on it. Usage: scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTRO_TESTS=ON >/dev/null
ninja -C build-release -j"$(nproc)" zantro-cli fixtures >/dev/null
disk=build-release/fixtures/mbr.img
cli=build-release/cli/zantro-cli

echo "== zantro-cli --disk $disk drives"
"$cli" --disk "$disk" drives
