#!/bin/bash
# Program sizes of mksfx --smallest against mksfx's default (Zstandard, level
# 19), makeself --xz, 7-Zip's SFX at -mx9 and tar | xz -9e, on copies of
# trees; prints a Markdown table, and how long each mksfx took.
#
#   bench/smallest.sh [BUILD] [TREE...]
#
# BUILD: the build folder whose src/pack/mksfx is measured (default: build).
# TREE: folders to copy and pack (default: /usr/lib/git-core, the newest
# /usr/lib/python3.*, /usr/include, /usr/share/doc). Each is copied once to
# ${TMPDIR:-/tmp}/tinysfx-smallest as bench/run.sh copies its trees (hard
# links become files, links leading outside the copy dropped), so that every
# tool packs the same tree. A --smallest program carries the extractor built
# into this mksfx, which (until the LZMA stub is in) is the Zstandard one:
# its size is in the table, and the archive's alone beside it.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
if [ $# -gt 0 ] && [ -x "$1/src/pack/mksfx" ]; then
    build=$(cd "$1" && pwd)
    shift
fi
mksfx=$build/src/pack/mksfx
[ -x "$mksfx" ] || { echo "smallest.sh: no $mksfx (build it first)" >&2; exit 1; }
if [ $# -eq 0 ]; then
    python=$(ls -d /usr/lib/python3.[0-9]* 2> /dev/null | sort -V | tail -n 1)
    set -- /usr/lib/git-core ${python:+"$python"} /usr/include /usr/share/doc
fi
dir=${TMPDIR:-/tmp}/tinysfx-smallest
mkdir -p "$dir/trees" "$dir/out"
sfx7=/usr/lib/p7zip/7zCon.sfx
have() { command -v "$1" > /dev/null 2>&1; }

copy_tree() {  # from dest
    local from=$1 d=$2 l r
    rm -rf "$d" && mkdir -p "$d" && d=$(cd "$d" && pwd -P)
    (cd "$from" && find . -mindepth 1 \( -type d -readable -executable -o -type f -readable \
        -o -type l \) -print0 2> /dev/null) > "$dir/tree.list"
    { tar -C "$from" --null --no-recursion --hard-dereference -cf - -T "$dir/tree.list" \
        2> /dev/null || true; } | tar -C "$d" -xf -
    while IFS= read -r -d '' l; do
        r=$(realpath -m -- "$l")
        case $r in "$d" | "$d"/*) ;; *) rm -f -- "$l" ;; esac
    done < <(find "$d" -type l -print0)
}

size() { stat -c %s "$1" 2> /dev/null || echo n/a; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
now() { date +%s.%N; }

# The extractor in front: its size, as --targets says it.
stub=$("$mksfx" --targets | awk '/\(host\)/ { print $4 }')
echo "| tree | mksfx --smallest (archive alone) | mksfx default | makeself --xz | 7-Zip SFX -mx9 | tar \| xz -9e | --smallest / min(makeself, 7-Zip) |"
echo "|---|---|---|---|---|---|---|"
for from in "$@"; do
    [ -d "$from" ] || { echo "smallest.sh: no folder $from: skipped" >&2; continue; }
    key=$(basename "$from")
    src=$dir/trees/$key
    [ -d "$src" ] || copy_tree "$from" "$src"
    out=$dir/out/$key
    rm -f "$out".*
    t0=$(now)
    "$mksfx" --smallest -q -o "$out.small" -C "$src" .
    t1=$(now)
    "$mksfx" -q -o "$out.zst" -C "$src" .
    t2=$(now)
    echo "smallest.sh: $key: mksfx --smallest $(seconds "$t0" "$t1") s, default $(seconds "$t1" "$t2") s" >&2
    if have makeself; then
        makeself --xz --quiet --tar-quietly "$src" "$out.run" bench true > /dev/null 2>&1
    fi
    if have 7z && [ -f "$sfx7" ]; then
        7z a -mx9 -bd "-sfx$sfx7" "$out.7z.sfx" "$src/." > /dev/null
    fi
    tar -cf - -C "$src" . | xz -9e -T1 > "$out.tar.xz"
    small=$(size "$out.small") makeself=$(size "$out.run")
    archive=$((small - stub))
    seven=$(size "$out.7z.sfx")
    ratio=$(awk -v s="$small" -v m="$makeself" -v z="$seven" 'BEGIN {
        best = m + 0; if (z + 0 > 0 && (best == 0 || z + 0 < best)) best = z + 0;
        if (best > 0) printf "%.3f", s / best; else printf "n/a" }')
    echo "| $key | $small ($archive) | $(size "$out.zst") | $makeself | $seven | $(size "$out.tar.xz") | $ratio |"
done
