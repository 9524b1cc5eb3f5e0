#!/usr/bin/env bash
# Every Linux target's programs on a real tree: for each target mksfx
# carries, a program of a copy of the tree (default /usr/include) packed
# stored, with Zstandard (the default) and with --smallest, run on this
# machine (natively, or under qemu-user through -0), and the tree it makes
# compared with the source, links included. Prints each program's size and
# how long it took, and that time as a ratio to this machine's own target in
# the same run. A tree that differs, or a status that is not 0, makes the
# script fail. Figures only: nothing here is a test of speed.
#
#   bench/targets.sh [--build DIR] [--tree DIR]   default build/, /usr/include
#
# The copy keeps the symbolic links that stay inside the tree; one that
# leads out is replaced by a copy of what it leads to (mksfx leaves such a
# link out, with a warning, unless told to follow it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
tree=/usr/include
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --tree) tree=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: bench/targets.sh [--build DIR] [--tree DIR]" >&2; exit 1 ;;
  esac
done
mksfx=$build/src/pack/mksfx
[ -x "$mksfx" ] || { echo "no $mksfx: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-targets.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -a "$tree" "$work/tree"
root=$(realpath "$work/tree")
find "$work/tree" -type l | while read -r link; do
  target=$(realpath -m "$link")
  case $target in
    "$root"/*) ;;
    *) rm "$link"; [ -e "$target" ] && cp -rL "$target" "$link" ;;
  esac
done
echo "tree: a copy of $tree, $(du -sh "$work/tree" | cut -f1), $(find "$work/tree" | wc -l) names"

host=$("$mksfx" --targets | awk '/\(host\)/ { print $1 }')
cpu=$(uname -m)
failed=0
declare -A seconds
printf '| target | kind | program bytes | seconds | x %s |\n|---|---|--:|--:|--:|\n' "$host"
# The host first: the others' ratios are to it.
for target in $host $("$mksfx" --targets | awk '/^linux-/ && / built in/ && !/\(host\)/ { print $1 }'); do
  emulator=$(awk -v t="$target" '$1 == t { print $11 }' "$here/cmake/targets.txt")
  for kind in store zstd lzma; do
    case $kind in store) option=--store ;; zstd) option= ;; lzma) option=--smallest ;; esac
    program=$work/$target-$kind
    "$mksfx" -q $option --target "$target" -o "$program" -C "$work/tree" .
    rm -rf "$work/out"
    if [ "$target" = "$host" ]; then
      run=("$program" "$work/out")
    else
      qemu=$(command -v "qemu-$emulator-static" || command -v "qemu-$emulator" || true)
      [ -n "$qemu" ] || { echo "| $target | $kind | skipped: no qemu-$emulator | | |"; continue; }
      run=("$qemu" -0 "$program" "$program" "$work/out")
    fi
    start=$EPOCHREALTIME
    status=0
    "${run[@]}" 2>/dev/null || status=$?
    took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    seconds[$target-$kind]=$took
    if [ $status != 0 ] || ! diff -r --no-dereference "$work/tree" "$work/out" >/dev/null; then
      echo "| $target | $kind | FAILED: status $status, or the trees differ | | |"
      failed=1
      continue
    fi
    ratio=$(awk -v a="$took" -v b="${seconds[$host-$kind]}" 'BEGIN { printf "%.1f", a / b }')
    echo "| $target | $kind | $(stat -c %s "$program") | $took | $ratio |"
    rm -f "$program"
  done
done
exit $failed
