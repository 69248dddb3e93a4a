#!/usr/bin/env bash
# The installed tree: installs the build into a temporary prefix and checks what a desktop and a
# packager see there. Usage: install_test.sh BUILD_DIR VERSION FIXTURE_DIR
set -euo pipefail
build=$1 version=$2 fixtures=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" > /dev/null
# From elsewhere, so that nothing is found through the current folder or the build tree.
cd /

# Exactly these files, so that nothing the package does not mean to ship slips in.
programs=(zantro zantro-launcher zantro-cli)
ids=(io.github.velbrook.zantro io.github.velbrook.zantro.recovery)
expected=()
for program in "${programs[@]}"; do
    expected+=("bin/$program" "share/man/man1/$program.1.gz")
done
for id in "${ids[@]}"; do
    expected+=("share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg")
    for size in 16 22 24 32 48 64 128 256; do
        expected+=("share/icons/hicolor/${size}x$size/apps/$id.png")
    done
done
expected+=(share/metainfo/io.github.velbrook.zantro.metainfo.xml share/mime/packages/io.github.velbrook.zantro.xml
           share/doc/zantro/copyright share/doc/zantro/changelog.gz)
# The pages as the build tree has them beside the programs.
while IFS= read -r page; do expected+=("share/zantro/help/$page"); done < <(cd "$build/engine/ui/help" && find . -type f -printf '%P\n')
while IFS= read -r page; do expected+=("share/zantro/ad/$page"); done < <(cd "$build/launcher/ad" && find . -type f -printf '%P\n')
if ! difference=$(diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort)); then
    fail "installed files differ from the expected list (< missing, > unexpected):"$'\n'"$difference"
fi

# Where the programs look for their pages: ../share/zantro beside the folder of the program.
for page in help/index.html ad/ad.html; do
    [ -f "$prefix/bin/../share/zantro/$page" ] || fail "no $page where the programs look for it"
done

for program in "${programs[@]}"; do
    # --version answers without a display, before Qt starts.
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$program" --version) ||
        fail "$program --version failed"
    [ "$answer" = "$program $version" ] || fail "$program --version says '$answer', not '$program $version'"
    if readelf -d "$prefix/bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$program still loads libraries from the build tree"
    fi
    warnings=$(man --warnings -l "$prefix/share/man/man1/$program.1.gz" 2>&1 > /dev/null)
    [ -z "$warnings" ] || fail "man page of $program: $warnings"
    man -l "$prefix/share/man/man1/$program.1.gz" 2>/dev/null | grep -q -- '--version' ||
        fail "man page of $program does not list --version"
done
"$prefix/bin/zantro-cli" --volume "$fixtures/fat12.img" drives | grep -q 'C:' ||
    fail "the installed zantro-cli does not list the drive of fat12.img"

for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate --no-hints "$entry" || fail "desktop-file-validate $(basename "$entry")"
done
grep -qx 'Exec=zantro %F' "$prefix/share/applications/io.github.velbrook.zantro.recovery.desktop" ||
    fail "the recovery program's entry does not hand opened files over as IMAGE arguments"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.velbrook.zantro.metainfo.xml" > /dev/null ||
    fail "appstreamcli validate"
# The tree as a whole: the metainfo's launchables have their entries, the entries their icons.
appstreamcli validate-tree --no-net "$prefix" > /dev/null || fail "appstreamcli validate-tree"
newest=$(grep -o -m1 '<release version="[^"]*"' "$prefix/share/metainfo/io.github.velbrook.zantro.metainfo.xml" | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the AppStream file's newest release is $newest, not $version"
changelog=$(zcat "$prefix/share/doc/zantro/changelog.gz" | head -1)
[[ "$changelog" == "zantro ($version) "* ]] || fail "the changelog's newest entry is '$changelog', not $version"

# The E01 type is a package shared-mime-info reads: its database gains the type.
update-mime-database "$prefix/share/mime"
[ -f "$prefix/share/mime/application/x-e01.xml" ] || fail "update-mime-database made no application/x-e01"

[ "$failures" -eq 0 ] || exit 1
echo "installed tree in order: ${#expected[@]} files"
