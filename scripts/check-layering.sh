#!/usr/bin/env bash
# Checks the direction of dependencies: each folder includes only its own headers and
# those of the folders below it (platform <- link <- calibration <- engine <- records
# <- station; sim on platform only; tests and fuzz on anything), and only station/
# includes Qt among the programs' folders. Prints each offending line as
# file:line: include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each folder and the include prefixes it may use. "version_block.h" is the header each
# program's target generates for itself.
declare -A allowed=(
    [platform]="platform/"
    [link]="platform/ link/"
    [calibration]="platform/ link/ calibration/"
    [engine]="platform/ link/ calibration/ engine/"
    [records]="platform/ link/ calibration/ engine/ records/"
    [station]="platform/ link/ calibration/ engine/ records/ station/"
    [sim]="platform/ sim/"
    [tests/support]="platform/ sim/ tests/support/"
    [tests]="*"
    [fuzz]="*"
)
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
projectFolders='platform|link|calibration|engine|records|station|sim|tests|fuzz'

# The list first, so that a failing git stops the check instead of passing it.
files=$(git ls-files --cached --others --exclude-standard -- \
    '*.cpp' '*.cc' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.inc' '*.ipp' | grep -v '^fuzz/corpus/')
if [ -z "$files" ]; then
    echo "check-layering: no sources found" >&2
    exit 1
fi
mapfile -t sources <<<"$files"
hits=$(grep -snH -E "$include" -- "${sources[@]}") || [ $? = 1 ]

offences=0
while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    case "$file" in
    tests/support/*) folder=tests/support ;;
    *) folder=${file%%/*} ;;
    esac
    if [[ $text =~ $include\"([^\"]+)\" ]] ||
        [[ $text =~ $include\<(($projectFolders)/[^\>]+)\> ]]; then
        target=${BASH_REMATCH[1]}
        ok=0
        [ "$target" = version_block.h ] && ok=1
        for prefix in ${allowed[$folder]:-}; do
            if [ "$prefix" = "*" ] || [[ $target == "$prefix"* ]]; then ok=1; fi
        done
        # A step up the tree could lead anywhere whatever the prefix says.
        [[ /$target/ == */../* ]] && ok=0
    elif [[ $text =~ $include\<(Q|q[a-z0-9_]*\.h\>) ]]; then
        # Qt belongs to the window; the tests and fuzz targets of the window use it too.
        case "$folder" in station | tests | fuzz) ok=1 ;; *) ok=0 ;; esac
    else
        continue
    fi
    if [ "$ok" = 0 ]; then
        echo "$file:$line: ${text#"${text%%[![:space:]]*}"}"
        offences=$((offences + 1))
    fi
done <<<"$hits"

if [ "$offences" -gt 0 ]; then
    echo "check-layering: $offences include(s) against the direction of dependencies" >&2
    exit 1
fi
