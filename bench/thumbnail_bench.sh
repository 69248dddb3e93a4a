#!/usr/bin/env bash
# The thumbnail view on 10,000 deep-scan JPEG results: builds the volume once (bench/make_thumb_image.sh)
# and runs thumbnail_bench on it. Numbers go in the issue's notes, never into a test.
# Usage: bench/thumbnail_bench.sh BUILD_DIR WORK_DIR [WIDTH HEIGHT]
set -euo pipefail
build=$1 work=$2
shift 2
mkdir -p "$work"
"$(dirname "$0")/make_thumb_image.sh" "$work/thumbs.img"
XDG_CONFIG_HOME=$(mktemp -d) "$build/bench/thumbnail_bench" "$work/thumbs.img" "$@"
