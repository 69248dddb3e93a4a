#!/usr/bin/env bash
# The engine's folders keep their dependencies pointing down: this reads the #include lines of every
# file under engine/ and fails on one that reaches where its folder may not, naming the file, the line
# and the rule. Usage: include_rules.sh [REPOSITORY_ROOT]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2

# Prints why folder may not include the path, or nothing when it may.
forbidden() {
    local folder=$1 included=$2
    if [[ $folder != engine/ui ]]; then
        if [[ $included =~ ^(Q[A-Za-z]|qt) ]]; then
            echo "no engine folder includes Qt"
            return
        fi
        if [[ $included =~ ^(engine/ui|cli|launcher|desktop)/ ]]; then
            echo "no engine folder includes a front end"
            return
        fi
    fi
    case $folder in
        engine/model)
            if [[ $included =~ ^engine/ && ! $included =~ ^engine/(model|device)/ ]]; then
                echo "the model includes only itself, engine/device and platform: it reaches a volume through the TableVolume its scan installs"
            fi
            ;;
        engine/content)
            if [[ $included =~ ^engine/(scan|inspect|recover)/ ]]; then
                echo "content never includes the scans, the dialogs or the writer: they read through it"
            elif [[ $included =~ ^engine/model/ && $included != engine/model/file_entry.h ]]; then
                echo "content knows of the model only the FileEntry it reads"
            fi
            ;;
        engine/scan)
            if [[ $included =~ ^engine/(inspect|recover)/ ]]; then
                echo "the scans fill the model; the dialogs and the writer sit above them"
            fi
            ;;
        engine/inspect)
            if [[ $included =~ ^engine/(scan|recover)/ ]]; then
                echo "the dialogs read the model and a file's content, never how a table was filled"
            fi
            ;;
        engine/recover)
            if [[ $included =~ ^engine/inspect/ ]]; then
                echo "the writer and the dialogs are peers"
            fi
            ;;
        engine/fat | engine/ntfs | engine/exfat | engine/filters | engine/imaging)
            if [[ $included =~ ^engine/(model|content|scan|inspect|recover)/ ]]; then
                echo "the readers, filters and decoders never include the model or what sits on it"
            fi
            ;;
        engine/device)
            if [[ $included =~ ^engine/ && ! $included =~ ^engine/device/ ]]; then
                echo "engine/device is the bottom of the engine"
            fi
            ;;
    esac
}

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">]'
failures=0
checked=0
while IFS= read -r file; do
    checked=$((checked + 1))
    [[ $file =~ ^(engine/[^/]+)/ ]] || continue
    folder=${BASH_REMATCH[1]}
    number=0
    while IFS= read -r text || [[ -n $text ]]; do
        number=$((number + 1))
        [[ $text =~ $include_line ]] || continue
        included=${BASH_REMATCH[1]}
        why=$(forbidden "$folder" "$included")
        if [[ -n $why ]]; then
            echo "$file:$number: includes \"$included\": $why"
            failures=$((failures + 1))
        fi
    done <"$file"
done < <(find engine -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [[ $checked -eq 0 ]]; then
    echo "no engine sources under $root"
    exit 2
fi
if [[ $failures -gt 0 ]]; then
    echo "$failures forbidden include(s) in $checked files"
    exit 1
fi
echo "$checked files keep the include rules"
