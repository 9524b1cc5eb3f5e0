#!/usr/bin/env bash
# Names as deep as entries go: time against depth.
#
#   bench/deep.sh [--build DIR] [--dir DIR] [--depths "1000 2000 4000"] [--files N]
#
# For each depth, gen deep makes a stored bare archive of two chains of that
# many folders and N files (default 200) at their bottoms in turns, and the
# unsfx of --build (default build/) extracts it from standard input into a
# fresh folder; so is the same archive with every file at the bottom of the
# first chain (gen deep-one), in rotated rounds (RUNS, default 5, after one
# not counted). An extractor that walks each name from its destination
# spends time in proportion to the square of the depth on the chains alone;
# one that goes on from the folders it holds, or walks a whole name in one
# call, in proportion to the bytes of the names. Prints a markdown table:
# depth, files, archive bytes, median seconds of each, the median same-round
# ratio of the turns to the one folder and its range, and seconds per MB of
# names, which stays level when time grows with the archive.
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
runs=${RUNS:-5}
echo "| depth | files | archive bytes | in turns, s | in one folder, s | turns / one folder (median, range) | turns, s per MB |"
echo "|--:|--:|--:|--:|--:|--:|--:|"
for depth in $depths; do
  "$dir/gen" deep "$dir/turns.arc" "$depth" "$files"
  "$dir/gen" deep-one "$dir/one.arc" "$depth" "$files"
  bytes=$(stat -c %s "$dir/turns.arc")
  # Rounds of both, in turns, the first not counted: same-round ratios.
  : > "$dir/times"
  for round in $(seq 0 "$runs"); do
    for kind in turns one; do
      rm -rf "$dir/out"
      start=$(date +%s.%N)
      bash -c "exec -a - $unsfx $dir/out < $dir/$kind.arc 2>/dev/null"
      end=$(date +%s.%N)
      [ "$round" -gt 0 ] && echo "$round $kind $start $end" >> "$dir/times"
    done
  done
  python3 - "$dir/times" "$depth" "$files" "$bytes" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
t = {}
for r, kind, a, b in rows:
    t.setdefault(r, {})[kind] = float(b) - float(a)
turns = [v["turns"] for v in t.values()]
one = [v["one"] for v in t.values()]
ratios = sorted(v["turns"] / v["one"] for v in t.values())
mb = int(sys.argv[4]) / 1e6
print("| %s | %s | %s | %.3f | %.3f | %.2f (%.2f-%.2f) | %.3f |" % (
    sys.argv[2], sys.argv[3], sys.argv[4], statistics.median(turns), statistics.median(one),
    statistics.median(ratios), ratios[0], ratios[-1], statistics.median(turns) / mb))
PY
done
rm -rf "$dir"
