#!/usr/bin/env bash
# How mksfx's packing at its default level uses the cores: two builds of
# mksfx pack the same copies of real trees, in alternating order, round after
# round, and the report gives each one's program size, wall time and CPU time
# (user + system), with the ratios of the second to the first in the same
# round.
#
#   bench/cores.sh --before MKSFX [--after MKSFX] [--trees DIR,DIR...]
#                  [--runs N] [--dir DIR]
#
# --after defaults to build/src/pack/mksfx; --trees to the newest
# /usr/lib/python3.N and /usr/share/doc; --runs to 3. Each tree is copied
# once into DIR (default ${TMPDIR:-/tmp}/tinysfx-cores) as bench/run.sh
# copies it: regular files, folders and symbolic links, links that lead
# outside the copy dropped. Needs GNU time (/usr/bin/time).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
before=""
after=$repo/build/src/pack/mksfx
trees=""
runs=3
dir=${TMPDIR:-/tmp}/tinysfx-cores

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
  case $1 in
    --before) before=$2; shift ;;
    --after) after=$2; shift ;;
    --trees) trees=$2; shift ;;
    --runs) runs=$2; shift ;;
    --dir) dir=$2; shift ;;
    -h | --help) usage 0 ;;
    *) echo "cores.sh: unknown argument $1" >&2; usage 2 >&2 ;;
  esac
  shift
done
die() { echo "cores.sh: $*" >&2; exit 1; }
[ -n "$before" ] || die "--before MKSFX is needed"
[ -x "$before" ] && [ -x "$after" ] || die "both mksfx builds must be executable"
[ -x /usr/bin/time ] || die "GNU time (/usr/bin/time) is needed"
if [ -z "$trees" ]; then
  p=$(ls -d /usr/lib/python3.[0-9]* 2> /dev/null | sort -V | tail -n 1)
  trees="${p:+$p,}/usr/share/doc"
fi
mkdir -p "$dir" || die "cannot make $dir"

copy_tree() {  # from dest
  local from=$1 d=$2 l r
  rm -rf "$d" && mkdir -p "$d" && d=$(cd "$d" && pwd -P)
  (cd "$from" && find . -mindepth 1 \( -type d -readable -executable -o -type f -readable -o -type l \) \
    -print0 2> /dev/null) > "$dir/tree.list"
  { tar -C "$from" --null --no-recursion --hard-dereference -cf - -T "$dir/tree.list" 2> /dev/null || true; } |
    tar -C "$d" -xf - || die "copying $from failed"
  while IFS= read -r -d '' l; do
    r=$(realpath -m -- "$l")
    case $r in "$d" | "$d"/*) ;; *) rm -f -- "$l" ;; esac
  done < <(find "$d" -type l -print0)
}

# pack WHICH MKSFX TREE: "bytes wall cpu"
pack() {
  rm -f "$dir/$1.sfx"
  /usr/bin/time -f '%e %U %S' -o "$dir/time" "$2" -q -o "$dir/$1.sfx" -C "$3" . 2> /dev/null ||
    die "$2 failed on $3"
  read -r wall user sys < "$dir/time"
  echo "$(stat -c %s "$dir/$1.sfx") $wall $(echo "$user + $sys" | bc)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| tree | bytes before | bytes after | × | wall s before | wall s after | × (same round) | CPU s before | CPU s after |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|"
IFS=, read -r -a tree_list <<< "$trees"
for from in "${tree_list[@]}"; do
  name=$(basename "$from")
  copy_tree "$from" "$dir/$name"
  : > "$dir/rounds"
  for ((round = 0; round < runs; round++)); do
    # Alternating order, so that neither build always runs on a warmer cache.
    if ((round % 2 == 0)); then
      b=$(pack before "$before" "$dir/$name"); a=$(pack after "$after" "$dir/$name")
    else
      a=$(pack after "$after" "$dir/$name"); b=$(pack before "$before" "$dir/$name")
    fi
    echo "$b $a $(cut -d' ' -f1 /proc/loadavg)" >> "$dir/rounds"
  done
  col() { awk -v c="$1" '{ print $c }' "$dir/rounds" | median; }
  bytes_b=$(col 1) bytes_a=$(col 4)
  ratio=$(awk '{ print $5 / $2 }' "$dir/rounds" | median)
  printf '| %s | %s | %s | %.4f | %s | %s | %.2f | %s | %s |\n' "$from" "$bytes_b" "$bytes_a" \
    "$(echo "$bytes_a / $bytes_b" | bc -l)" "$(col 2)" "$(col 5)" "$ratio" "$(col 3)" "$(col 6)"
  echo "rounds of $from (bytes wall cpu, before then after, load):" >&2
  cat "$dir/rounds" >&2
  rm -rf "${dir:?}/$name"
done
rm -f "$dir"/*.sfx "$dir/time" "$dir/rounds" "$dir/tree.list"
