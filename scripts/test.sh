#!/usr/bin/env bash
# Runs every test suite: installs what is missing, builds, runs the suites, then builds and runs them
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTRO_WERROR=ON >/dev/null
ninja -C build -j"$jobs"
echo "== tests"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 900

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTRO_WERROR=ON -DZANTRO_SANITIZE=ON \
    -DZANTRO_BUILD_FIXTURES=OFF -DZANTRO_FIXTURE_DIR="$root/build/fixtures" >/dev/null
ninja -C build-asan -j"$jobs"
echo "== tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 1800
