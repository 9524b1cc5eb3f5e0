#!/usr/bin/env bash
# The Linux extractor's fixed costs: the size of every target's stub, how
# long a self-extracting program with a one-file payload takes against a
# static program that only exits (the least any program can cost), and the
# extractor's peak RSS. Figures only: nothing here is a test.
#
#   bench/startup.sh [--build DIR] [--runs N]     default build/, 1000 runs
#
# Needs a built tree (mksfx and the stubs); uses hyperfine when present,
# else a loop of N starts timed by bash, and GNU time for peak RSS.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
runs=1000
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/startup.sh [--build DIR] [--runs N]" >&2; exit 1 ;;
  esac
done
mksfx=$build/src/pack/mksfx
[ -x "$mksfx" ] || { echo "no $mksfx: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "## Stub sizes (bytes)"
"$mksfx" --targets | awk '{ if ($2 == "built") printf "| %s | %s |\n", $1, $4; else printf "| %s | not built |\n", $1 }' | tr -d ','

# A static program that does nothing but exit: the floor of a start.
cat >true.c <<'C'
void _start(void) {
#if defined(__x86_64__)
    __asm__ volatile("mov $231, %eax\n xor %edi, %edi\n syscall");
#elif defined(__aarch64__)
    __asm__ volatile("mov x8, #94\n mov x0, #0\n svc #0");
#endif
}
C
cc -O2 -static -nostdlib -fno-pie -no-pie -o static-true true.c

mkdir -p payload
head -c 4096 /dev/urandom >payload/file.bin
"$mksfx" -q -o one-file -C payload .
head -c $((256 << 20)) /dev/urandom >payload/big.bin
"$mksfx" -q -o big-file -C payload .
rm payload/big.bin
mkdir -p dest

echo
echo "## Start-up: a one-file (4 KiB) program against a static exit-only program"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 50 --runs "$runs" --export-markdown startup.md \
    "./one-file $work/dest" "./static-true" "/bin/true" >/dev/null 2>&1
  cat startup.md
  one=$(awk -F'|' '/one-file/ {gsub(/ /, "", $3); print $3}' startup.md)
  floor=$(awk -F'|' '/static-true/ {gsub(/ /, "", $3); print $3}' startup.md)
  echo
  echo "ratio one-file / static-true (means): $(awk -v a="$one" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
else
  t() { local s=$EPOCHREALTIME; for ((i = 0; i < runs; i++)); do "$@" 2>/dev/null; done
        awk -v a="$s" -v b="$EPOCHREALTIME" -v n="$runs" 'BEGIN { printf "%.1f", (b - a) * 1e6 / n }'; }
  a=$(t ./one-file "$work/dest"); b=$(t ./static-true)
  echo "one-file ${a} µs, static-true ${b} µs, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
fi

echo
echo "## Peak RSS (KiB, GNU time)"
if [ -x /usr/bin/time ]; then
  for p in "./static-true" "./one-file $work/dest" "./big-file $work/dest"; do
    rss=$( { /usr/bin/time -f %M $p 2>&1 >/dev/null; } | tail -1)
    echo "| ${p%% *} | $rss |"
  done
else
  echo "no GNU time (apt-get install time)"
fi
