#!/usr/bin/env bash
# The include check catches what it is for: in a small tree of planted includes it must name every
# forbidden one by file and line, and pass over the allowed ones. Usage: include_rules_selftest.sh
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/include_rules.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# FILE|INCLUDED|FORBIDDEN (yes or no): one planted include a file, on its line 3.
cases=(
    "engine/model/a.h|engine/scan/deep_scan.h|yes"
    "engine/model/b.cpp|engine/ntfs/ntfs_volume.h|yes"
    "engine/model/c.cpp|engine/content/rating.h|yes"
    "engine/model/d.cpp|engine/device/status.h|no"
    "engine/content/e.cpp|engine/model/file_list.h|yes"
    "engine/content/f.cpp|engine/model/file_entry.h|no"
    "engine/content/g.cpp|engine/scan/recycle_bin.h|yes"
    "engine/inspect/h.cpp|engine/scan/deep_scan.h|yes"
    "engine/inspect/i.cpp|engine/content/ntfs_data.h|no"
    "engine/scan/j.cpp|engine/inspect/search.h|yes"
    "engine/scan/k.cpp|engine/content/live_files.h|no"
    "engine/fat/l.cpp|engine/model/file_entry.h|yes"
    "engine/recover/m.cpp|QString|yes"
    "engine/filters/n.cpp|cli/json.h|yes"
    "engine/ui/o.cpp|QString|no"
)
for row in "${cases[@]}"; do
    IFS='|' read -r file included _ <<<"$row"
    mkdir -p "$tree/$(dirname "$file")"
    bracket=\"$included\"
    [[ $included == Q* ]] && bracket="<$included>"
    printf '#pragma once\n\n#include %s\n' "$bracket" >"$tree/$file"
done

output=$("$check" "$tree")
status=$?
failed=0
if [[ $status -ne 1 ]]; then
    echo "expected exit status 1, got $status"
    failed=1
fi
for row in "${cases[@]}"; do
    IFS='|' read -r file included expected <<<"$row"
    if grep -qF "$file:3: includes \"$included\"" <<<"$output"; then
        reported=yes
    else
        reported=no
    fi
    if [[ $reported != "$expected" ]]; then
        echo "$file including $included: expected forbidden=$expected, reported=$reported"
        failed=1
    fi
done
if [[ $failed -ne 0 ]]; then
    echo "--- check output:"
    echo "$output"
    exit 1
fi
echo "every planted forbidden include was named, and no allowed one"
