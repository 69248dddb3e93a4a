#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, makes a Release build of the three programs and
# their data files in build-release, packs the installed tree with CPack (dependencies from
# dpkg-shlibdeps) into build-release/zantro_<version>_amd64.deb and checks it with lintian, which fails
# the script on an error. Install it with: sudo apt install ./build-release/zantro_*.deb
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

# The flags Debian builds its own packages with: fortified C library calls, a stack protector, and
# relocations resolved at start and then made read-only. Release's -O3 still follows their -O2. No
# -g: the launcher carries the recovery program as it was linked, where no strip reaches.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
if ! ninja -C build-release -j"$(nproc)" zantro zantro-launcher zantro-cli zantro-data \
        > build-release/package-build.log 2>&1; then
    tail -40 build-release/package-build.log >&2
    exit 1
fi
rm -f build-release/zantro_*.deb
if ! cpack --config build-release/CPackConfig.cmake > build-release/package-cpack.log 2>&1; then
    cat build-release/package-cpack.log >&2
    exit 1
fi
deb=$(echo build-release/zantro_*_amd64.deb)
echo "== $deb"
dpkg-deb --field "$deb"
echo "== lintian $deb"
lintian --info "$deb"
echo "lintian: no errors"
