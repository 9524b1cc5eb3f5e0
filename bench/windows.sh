#!/usr/bin/env bash
# The Windows extractors against NSIS, under wine: one tree packed by mksfx
# (its default codec, no setup command) for windows-x86_64 and windows-i686,
# and by NSIS (makensis, its own installer of the tree: SetCompressor /SOLID
# lzma, and zlib) for amd64 and x86, then each program unpacked into a fresh
# folder, run by wine64 (the 64-bit programs) and wine32 (the 32-bit ones),
# in rounds whose order rotates; prints the median seconds of each and the
# ratios of tinysfx's median to each NSIS build's, and of the same-round
# times. Figures only: nothing here is a test.
#
#   bench/windows.sh [--tree DIR] [--rounds N] [--build DIR] [--dir DIR] [--no-install]
#
# --tree: the tree to pack (default: the newest /usr/lib/python3.N), of
# which regular files and folders are copied (symbolic links left out, so
# that both tools pack the same files); --rounds: timed rounds after one
# warm-up round (default 7); --dir: work folder (default
# ${TMPDIR:-/tmp}/tinysfx-windows-bench). Needs a built tree (mksfx with
# both Windows extractors), wine (and wine32 for the 32-bit programs) and
# makensis (Debian's nsis, installed through apt-get unless --no-install).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
dir=${TMPDIR:-/tmp}/tinysfx-windows-bench
rounds=7
tree=
install=1
while [ $# -gt 0 ]; do
  case $1 in
    --tree) tree=$(cd "$2" && pwd); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --no-install) install=0; shift ;;
    *) echo "usage: bench/windows.sh [--tree DIR] [--rounds N] [--build DIR] [--dir DIR] [--no-install]" >&2
       exit 1 ;;
  esac
done
if [ -z "$tree" ]; then
  tree=$(ls -d /usr/lib/python3.* 2>/dev/null | sort -V | tail -1)
  [ -n "$tree" ] || { echo "no /usr/lib/python3.N here: give --tree" >&2; exit 1; }
fi
mksfx=$build/src/pack/mksfx
[ -x "$mksfx" ] || { echo "no $mksfx: build first" >&2; exit 1; }
if ! command -v makensis >/dev/null && [ $install = 1 ]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y nsis >/dev/null
fi
command -v makensis >/dev/null || { echo "no makensis (apt-get install nsis)" >&2; exit 1; }
command -v wine >/dev/null || { echo "no wine (apt-get install wine64)" >&2; exit 1; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cd "$dir"
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Whether 32-bit programs start (wine32, through qemu-user here).
bits="64"
if wine "$build/windows-i686/src/unsfx.exe" --help </dev/null >/dev/null 2>&1; then
  bits="64 32"
else
  echo "(wine32 cannot start 32-bit programs here: the 32-bit half is left out)"
fi

# The tree, as both pack it.
name=$(basename "$tree")
rm -rf src && mkdir -p src/tree
(cd "$tree" && find . -mindepth 1 \( -type d -o -type f -readable \) -print0 |
  tar --null --no-recursion -T - -cf -) | tar -C src/tree -xf -
files=$(find src/tree -type f | wc -l)
folders=$(find src/tree -mindepth 1 -type d | wc -l)
bytes=$(find src/tree -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

# The programs. NSIS's own installer of the tree: it unpacks into /D=.
cat >src/tree.nsi <<'NSI'
Target ${TARGET}
Name "tree"
OutFile "${OUT}"
SetCompressor ${COMPRESSOR}
RequestExecutionLevel user
InstallDir "$TEMP\tree"
Section
SetOutPath "$INSTDIR"
File /r "tree\*.*"
SectionEnd
NSI
declare -A program nsis_bytes
for b in $bits; do
  if [ $b = 64 ]; then target=windows-x86_64 nsis=amd64-unicode; else target=windows-i686 nsis=x86-unicode; fi
  "$mksfx" --target $target -q -o "tinysfx$b.exe" -C src/tree .
  for c in lzma zlib; do
    compressor=$([ $c = lzma ] && echo "/SOLID lzma" || echo zlib)
    (cd src && makensis -V1 "-DTARGET=$nsis" "-DOUT=$dir/nsis$b-$c.exe" "-DCOMPRESSOR=$compressor" tree.nsi)
  done
done

# One unpacking of `kind` (tinysfx64, nsis64-lzma, ...) into a fresh folder:
# its seconds.
now() { date +%s.%N; }
# (Wine's drive Z: is the host's root.)
unpack() {
  local out=$dir/out/$1 t0
  local windows="Z:${out//\//\\}"
  rm -rf "$dir/out" && mkdir -p "$dir/out" && sync
  t0=$(now)
  case $1 in
    tinysfx*) wine "./$1.exe" "$windows" </dev/null >/dev/null 2>&1 ;;
    nsis*) wine "./$1.exe" /S "/D=$windows" </dev/null >/dev/null 2>&1 ;;
  esac
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "## $name under wine: $files files, $folders folders, $bytes bytes"
echo
echo "$(wine --version), $(makensis -VERSION), $(nproc) cores, $rounds rounds after a warm-up round"
echo
declare -A times
for b in $bits; do
  kinds=(tinysfx$b nsis$b-lzma nsis$b-zlib)
  # Each unpacks the whole tree, once, before the rounds.
  for kind in "${kinds[@]}"; do
    unpack "$kind" >/dev/null
    diff -r src/tree "out/$kind" >/dev/null || echo "$kind: the tree it unpacked differs"
  done
  for ((r = 0; r < rounds; ++r)); do
    for ((k = 0; k < 3; ++k)); do
      kind=${kinds[$(((k + r) % 3))]}
      times[$kind]+="$(unpack "$kind") "
    done
  done
done
rm -rf "$dir/out"

echo "| wine | program | bytes | median s | tinysfx ÷ it (medians) | tinysfx ÷ it (median of same-round ratios) |"
echo "|---|---|--:|--:|--:|--:|"
for b in $bits; do
  t=$(echo ${times[tinysfx$b]} | tr ' ' '\n' | median)
  for kind in tinysfx$b nsis$b-lzma nsis$b-zlib; do
    m=$(echo ${times[$kind]} | tr ' ' '\n' | median)
    same=$(paste <(echo ${times[tinysfx$b]} | tr ' ' '\n') <(echo ${times[$kind]} | tr ' ' '\n') |
      awk 'NF == 2 { print $1 / $2 }' | median)
    label=$kind
    case $kind in
      tinysfx*) label="**tinysfx (mksfx default)**" ;;
      *-lzma) label="NSIS SetCompressor /SOLID lzma" ;;
      *-zlib) label="NSIS SetCompressor zlib" ;;
    esac
    printf "| wine%s | %s | %s | %s | %s | %s |\n" "$b" "$label" "$(stat -c %s "$kind.exe")" "$m" \
      "$(awk -v t="$t" -v m="$m" 'BEGIN { printf "%.2f", t / m }')" "$(printf '%.2f' "$same")"
  done
done
