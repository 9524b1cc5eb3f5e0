#!/usr/bin/env bash
# --smallest on any data: the time and program size of mksfx --smallest
# against mksfx's default (Zstandard), tar | xz -9e -T0 and, with --before,
# another build's --smallest, on copies of real trees, on the same trees all
# together in one (larger than a dictionary of 128 MiB), and on one file of
# random bytes; in rounds whose order rotates, so that a slow spell of a
# shared machine falls on every tool. Prints a Markdown table: for each tree
# and tool the program's bytes, the median wall and CPU (user + system)
# seconds with their range over the rounds, and the median over the rounds
# of the ratio of its wall time to the first tool's in the same round.
#
#   bench/smallest_cores.sh [--after MKSFX] [--before MKSFX] [--runs N]
#                           [--random-mib N] [--dir DIR] [--large] [TREE...]
#
# --after defaults to build/src/pack/mksfx; --runs to 3; --random-mib to
# 2100 (2.2 GB, made by bench/gen.c: the same bytes on every machine). TREE:
# folders to copy (default /usr/lib/git-core, the newest /usr/lib/python3.N,
# /usr/include and /usr/share/doc); "together" and "random" are added, but
# with --large, which takes the trees as they are, each packed as "together"
# is (for trees of many dictionaries, such as /usr/lib/gcc). Each
# is copied once into DIR (default ${TMPDIR:-/tmp}/tinysfx-smallest-cores)
# as bench/run.sh copies it: regular files, folders and symbolic links, links
# that lead outside the copy dropped. Needs GNU time (/usr/bin/time) and xz.
#
# Tools, by tree (the first is the one the others are compared with):
#   smallest    mksfx --smallest (MKSFX of --after), every core
#   one-core    the same with --threads 1 (together only: the same bytes)
#   before      --before's mksfx --smallest (not on random: LZMA there takes
#               half an hour)
#   default     mksfx at its default level (random only)
#   xz          tar -cf - -C TREE . | xz -9e -T0 (not on random)
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
after=$repo/build/src/pack/mksfx
before=""
runs=3
random_mib=2100
dir=${TMPDIR:-/tmp}/tinysfx-smallest-cores
trees=()
large=0

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
  case $1 in
    --after) after=$2; shift ;;
    --before) before=$2; shift ;;
    --runs) runs=$2; shift ;;
    --random-mib) random_mib=$2; shift ;;
    --dir) dir=$2; shift ;;
    --large) large=1 ;;
    -h | --help) usage 0 ;;
    -*) echo "smallest_cores.sh: unknown option $1" >&2; usage 2 >&2 ;;
    *) trees+=("$1") ;;
  esac
  shift
done
die() { echo "smallest_cores.sh: $*" >&2; exit 1; }
[ -x "$after" ] || die "no $after (build it first)"
[ -z "$before" ] || [ -x "$before" ] || die "no $before"
[ -x /usr/bin/time ] || die "GNU time (/usr/bin/time) is needed"
command -v xz > /dev/null || die "xz is needed"
if [ ${#trees[@]} -eq 0 ]; then
  python=$(ls -d /usr/lib/python3.[0-9]* 2> /dev/null | sort -V | tail -n 1)
  trees=(/usr/lib/git-core ${python:+"$python"} /usr/include /usr/share/doc)
fi
mkdir -p "$dir/trees" "$dir/out" || die "cannot make $dir"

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

names=()
for from in "${trees[@]}"; do
  [ -d "$from" ] || { echo "smallest_cores.sh: no folder $from: skipped" >&2; continue; }
  name=$(basename "$from")
  [ -d "$dir/trees/$name" ] || copy_tree "$from" "$dir/trees/$name"
  names+=("$name")
done
if [ "$large" = 0 ]; then
  # All of them in one folder (hard links to the copies: the same bytes).
  if [ ! -d "$dir/trees/together" ]; then
    mkdir -p "$dir/trees/together"
    for name in "${names[@]}"; do cp -al "$dir/trees/$name" "$dir/trees/together/$name"; done
  fi
  names+=(together)
  if [ "$(stat -c %s "$dir/trees/random/random.bin" 2> /dev/null)" != $((random_mib << 20)) ]; then
    cc -O2 -o "$dir/gen" "$repo/bench/gen.c" || die "cannot compile bench/gen.c"
    rm -rf "$dir/trees/random" && mkdir -p "$dir/trees/random"
    "$dir/gen" big "$dir/trees/random/random.bin" "$random_mib" 1 || die "gen big failed"
  fi
  names+=(random)
fi

tools_of() {  # tree
  [ "$large" = 1 ] && set -- together
  case $1 in
    random) echo smallest default ;;
    together) echo smallest one-core ${before:+before} xz ;;
    *) echo smallest ${before:+before} xz ;;
  esac
}

# run TOOL TREE: "bytes wall cpu"
run() {
  local out=$dir/out/$1 src=$dir/trees/$2
  rm -f "$out"
  case $1 in
    smallest) /usr/bin/time -f '%e %U %S' -o "$dir/time" "$after" --smallest -q -o "$out" -C "$src" . ;;
    one-core) /usr/bin/time -f '%e %U %S' -o "$dir/time" "$after" --smallest --threads 1 -q -o "$out" -C "$src" . ;;
    before) /usr/bin/time -f '%e %U %S' -o "$dir/time" "$before" --smallest -q -o "$out" -C "$src" . ;;
    default) /usr/bin/time -f '%e %U %S' -o "$dir/time" "$after" -q -o "$out" -C "$src" . ;;
    xz) /usr/bin/time -f '%e %U %S' -o "$dir/time" \
      bash -c 'tar -cf - -C "$1" . | xz -9e -T0 2> /dev/null > "$2"' _ "$src" "$out" ;;
  esac > /dev/null 2>&1 || die "$1 failed on $2"
  read -r wall user sys < "$dir/time"
  echo "$(stat -c %s "$out") $wall $(echo "$user + $sys" | bc)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }

echo "| tree | tool | bytes | wall s, median (range) | CPU s, median (range) | wall / first tool's, same round |"
echo "|---|---|--:|--:|--:|--:|"
for name in "${names[@]}"; do
  read -r -a tools <<< "$(tools_of "$name")"
  : > "$dir/rounds"
  for ((round = 0; round < runs; round++)); do
    n=${#tools[@]}
    for ((k = 0; k < n; k++)); do
      tool=${tools[$(((k + round) % n))]}
      echo "$round $tool $(run "$tool" "$name") $(cut -d' ' -f1 /proc/loadavg)" >> "$dir/rounds"
    done
  done
  echo "rounds of $name (round tool bytes wall cpu load):" >&2
  cat "$dir/rounds" >&2
  first=${tools[0]}
  for tool in "${tools[@]}"; do
    col() { awk -v t="$tool" -v c="$1" '$2 == t { print $c }' "$dir/rounds"; }
    ratio=$(awk -v t="$tool" -v f="$first" '$2 == f { w[$1] = $4 } $2 == t { v[$1] = $4 }
      END { for (r in v) if (w[r] > 0) print v[r] / w[r] }' "$dir/rounds" | median)
    printf '| %s | %s | %s | %s (%s) | %s (%s) | %.2f |\n' "$name" "$tool" "$(col 3 | median)" \
      "$(col 4 | median)" "$(col 4 | range)" "$(col 5 | median)" "$(col 5 | range)" "$ratio"
  done
done
rm -f "$dir"/out/* "$dir/time" "$dir/rounds" "$dir/tree.list"
