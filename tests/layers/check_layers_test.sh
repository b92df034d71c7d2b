#!/usr/bin/env bash
# The layer check passes on the tree as it is, and fails on a copy with an include that points
# up the layer order, and on one whose CMakeLists.txt links a subsystem it does not use.
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {
    local want=$1 pattern=$2 root=$3 output status
    output=$("$check" "$root" 2>&1)
    status=$?
    if [[ $status -ne $want ]] || ! grep -q -- "$pattern" <<<"$output"; then
        echo "expected status $want and '$pattern' from check-layers on $root, got $status:"
        echo "$output"
        failures=$((failures + 1))
    fi
}

fresh_copy() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    cp -r "$source_dir/src" "$source_dir/include" "$work/tree/"
}

expect 0 "every include points down" "$source_dir"

fresh_copy
sed -i '1i #include "quick/fat_quick_search.h"' "$work/tree/src/fat/boot_sector.cpp"
expect 1 "src/fat/boot_sector.cpp: includes quick/fat_quick_search.h, but quick is above fat" \
    "$work/tree"

fresh_copy
sed -i 's/fatsift_library(util LINK fatsift_platform)/fatsift_library(util LINK fatsift_platform fatsift_model)/' \
    "$work/tree/src/util/CMakeLists.txt"
expect 1 "links fatsift_model but includes none of its headers" "$work/tree"

exit $((failures > 0))
