#!/usr/bin/env bash
# Times `mksfx --archive` against `tar -cf` on the same tree and prints the
# ratio. The tree is made here, the same on every run: many small files in
# nested directories and a few large ones.
#
#   bench/pack_bench.sh [MKSFX]
#
# MKSFX defaults to the first built one found (build-pack, then build).
# RUNS (default 5) sets the runs per tool; LARGE_MIB (default 256) the size of
# each of the three large files; SMALL (default 3000) the count of small files.
# With hyperfine installed it does the timing; else a loop around date.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
mksfx=${1:-}
if [ -z "$mksfx" ]; then
  for candidate in "$here/build-pack/src/pack/mksfx" "$here/build/src/pack/mksfx"; do
    if [ -x "$candidate" ]; then mksfx=$candidate; break; fi
  done
fi
if [ -z "$mksfx" ] || [ ! -x "$mksfx" ]; then
  echo "pack_bench: no mksfx found; build it or pass its path" >&2
  exit 1
fi
runs=${RUNS:-5}
large_mib=${LARGE_MIB:-256}
small=${SMALL:-3000}

work=$(mktemp -d "${TMPDIR:-/tmp}/pack_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree

echo "making the tree: $small small files, 3 x $large_mib MiB ..."
mkdir -p "$tree"
# Small files: 1 to 16 KiB of text each, in 3 levels of directories.
awk -v n="$small" -v root="$tree" 'BEGIN {
  srand(1);
  line = "the quick brown fox jumps over the lazy dog 0123456789\n";
  for (i = 0; i < n; i++) {
    dir = sprintf("%s/d%02d/e%02d", root, i % 17, i % 13);
    if (!(dir in made)) { system("mkdir -p " dir); made[dir] = 1 }
    file = sprintf("%s/f%05d.txt", dir, i);
    size = 1024 * (1 + (i * 7) % 16);
    out = "";
    while (length(out) < size) out = out line;
    printf "%s", substr(out, 1, size) > file;
    close(file);
  }
}'
# Large files: a fixed byte pattern, written for real (not sparse).
for i in 1 2 3; do
  head -c "$((large_mib << 20))" < <(yes "large file $i: a fixed pattern of bytes to copy") \
    > "$tree/large$i.bin"
done
mkdir -p "$tree/empty/dir"
: > "$tree/empty/file"
total=$(du -sb "$tree" | cut -f1)
echo "tree: $(find "$tree" | wc -l) paths, $((total >> 20)) MiB"

mksfx_cmd="'$mksfx' --archive -q -o '$work/out.arc' -C '$tree' ."
tar_cmd="tar -cf '$work/out.tar' -C '$tree' ."

# Each run starts with nothing left to write back from the run before (sync,
# not timed), so neither tool pays for the other's dirty pages.
mean_seconds() {  # command: the mean of $runs runs after one warm-up
  local cmd=$1 start end sum=0
  sh -c "$cmd"
  for _ in $(seq "$runs"); do
    sync
    start=$(date +%s.%N)
    sh -c "$cmd"
    end=$(date +%s.%N)
    sum=$(echo "$sum + $end - $start" | bc -l)
  done
  echo "$sum / $runs" | bc -l
}

if command -v hyperfine > /dev/null; then
  hyperfine --warmup 1 --runs "$runs" --prepare sync --export-csv "$work/times.csv" \
    -n mksfx "$mksfx_cmd" -n tar "$tar_cmd"
  mksfx_s=$(awk -F, '$1 == "mksfx" { print $2 }' "$work/times.csv")
  tar_s=$(awk -F, '$1 == "tar" { print $2 }' "$work/times.csv")
else
  mksfx_s=$(mean_seconds "$mksfx_cmd")
  tar_s=$(mean_seconds "$tar_cmd")
fi

mib=$(echo "$total / 1048576" | bc -l)
printf 'mksfx --archive: %.3f s  (%.0f MiB/s)\n' "$mksfx_s" "$(echo "$mib / $mksfx_s" | bc -l)"
printf 'tar -cf:         %.3f s  (%.0f MiB/s)\n' "$tar_s" "$(echo "$mib / $tar_s" | bc -l)"
printf 'output sizes: mksfx %s bytes, tar %s bytes\n' \
  "$(stat -c %s "$work/out.arc")" "$(stat -c %s "$work/out.tar")"
printf 'ratio mksfx/tar: %.2f (below 1: mksfx is faster)\n' "$(echo "$mksfx_s / $tar_s" | bc -l)"
