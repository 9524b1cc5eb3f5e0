#!/usr/bin/env bash
# Names as deep as entries go: time against depth.
#
#   bench/deep.sh [--build DIR] [--dir DIR] [--depths "1000 2000 4000"] [--files N]
#
# For each depth, gen deep makes a stored bare archive of two chains of that
# many folders and N files (default 200) at their bottoms in turns, and the
# unsfx of --build (default build/) extracts it from standard input into a
# fresh folder, timed by hyperfine (3 rounds). An extractor that walks each
# name from its destination spends time in proportion to the square of the
# depth on the chains alone; one that goes on from the folders it holds, in
# proportion to the bytes of the names. Prints a markdown table: depth,
# archive bytes, mean seconds, and seconds per MB of names, which stays
# level when time grows with the archive.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
dir=${TMPDIR:-/tmp}/tinysfx-deep
depths="1000 2000 4000"
files=200
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --dir) dir=$2; shift ;;
    --depths) depths=$2; shift ;;
    --files) files=$2; shift ;;
    *) sed -n '2,/^set/p' "$0" | sed 's/^# \{0,1\}//; /^set/d'; exit 2 ;;
  esac
  shift
done
rm -rf "$dir" && mkdir -p "$dir"
cc -O2 -o "$dir/gen" "$repo/bench/gen.c"
unsfx=${UNSFX:-$build/src/unsfx}
echo "| depth | archive bytes | unsfx seconds | seconds per MB |"
echo "|--:|--:|--:|--:|"
for depth in $depths; do
  "$dir/gen" deep "$dir/deep.arc" "$depth" "$files"
  bytes=$(stat -c %s "$dir/deep.arc")
  hyperfine --runs 3 --prepare "rm -rf '$dir/out'" --export-json "$dir/t.json" \
    "bash -c 'exec -a - $unsfx $dir/out < $dir/deep.arc 2>/dev/null'" >/dev/null
  mean=$(python3 -c "import json;print(json.load(open('$dir/t.json'))['results'][0]['mean'])")
  python3 -c "print('| $depth | $bytes | %.3f | %.3f |' % ($mean, $mean / ($bytes / 1e6)))"
done
rm -rf "$dir"
