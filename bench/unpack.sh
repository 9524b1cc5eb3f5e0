#!/bin/bash
# Unpacking compressed programs against the peers that decode beside the
# write: the default program (Zstandard, level 19) against
# `tar -I zstd -xf` of the same tree (tar decodes in a second process), and
# a --smallest program against 7-Zip's SFX (7zCon.sfx -mx9, which decodes
# and writes on two threads). Each tree is copied (its symbolic links
# dropped, which not every peer keeps alike), packed once by each tool, and
# unpacked in ROUNDS rounds after one warm-up round; in each round every
# tool runs once, in an order rotated round by round, into a folder emptied
# before it. The report gives each tool's median seconds and the median
# and range of the ratios taken within each round.
#   bench/unpack.sh [BUILD] [ROUNDS] [TREE...]
# Defaults: build/, 5 rounds, /usr/lib/git-core, the newest
# /usr/lib/python3.N, /usr/include and /usr/share/doc. Needs tar, zstd and
# p7zip-full (7z and /usr/lib/p7zip/7zCon.sfx); work in
# ${TMPDIR:-/tmp}/tinysfx-unpack.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rounds=${2:-5}
shift $(($# > 2 ? 2 : $#))
mksfx=$build/src/pack/mksfx
sfx7=/usr/lib/p7zip/7zCon.sfx
for tool in tar zstd 7z; do
    command -v $tool >/dev/null || { echo "unpack.sh: no $tool (apt-get install tar zstd p7zip-full)" >&2; exit 1; }
done
[ -f $sfx7 ] || { echo "unpack.sh: no $sfx7 (apt-get install p7zip-full)" >&2; exit 1; }
[ -x "$mksfx" ] || { echo "unpack.sh: no $mksfx (build it first)" >&2; exit 1; }
python=$(ls -d /usr/lib/python3.[0-9]* 2>/dev/null | sort -V | tail -1)
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(/usr/lib/git-core "$python" /usr/include /usr/share/doc)
work=${TMPDIR:-/tmp}/tinysfx-unpack
mkdir -p "$work"

now() { date +%s.%N; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), $(nproc) CPUs, tinysfx $(git -C "$here" rev-parse --short HEAD), $rounds rounds after 1 warm-up round"
echo
echo "| tree | tool | bytes | median s | ratio (median, range) |"
echo "|---|---|--:|--:|---|"
for tree in "${trees[@]}"; do
    [ -d "$tree" ] || { echo "unpack.sh: no folder $tree: skipped" >&2; continue; }
    key=$(basename "$tree")
    src=$work/$key.src
    if [ ! -d "$src" ]; then
        cp -a "$tree" "$src"
        find "$src" -type l -delete
    fi
    arc=$work/$key
    [ -f "$arc.tar.zst" ] || tar -C "$src" -I 'zstd -19 --long=27 -T2' -cf "$arc.tar.zst" .
    [ -f "$arc.sfx" ] || "$mksfx" -q -o "$arc.sfx" -C "$src" .
    [ -f "$arc.small.sfx" ] || "$mksfx" --smallest -q -o "$arc.small.sfx" -C "$src" .
    if [ ! -f "$arc.7z.sfx" ]; then
        7z a -mx9 -bd -sfx"$sfx7" "$arc.7z.sfx" "$src/." >/dev/null
        chmod +x "$arc.7z.sfx"
    fi
    names=(tar-zstd tinysfx 7z-sfx tinysfx-smallest)
    run() {  # tool, destination
        case $1 in
            tar-zstd) tar -C "$2" -I 'zstd --long=27' -xf "$arc.tar.zst" ;;
            tinysfx) "$arc.sfx" "$2" 2>/dev/null ;;
            7z-sfx) "$arc.7z.sfx" -y -bd "-o$2" >/dev/null ;;
            tinysfx-smallest) "$arc.small.sfx" "$2" 2>/dev/null ;;
        esac
    }
    declare -A times=()
    for ((r = 0; r <= rounds; r++)); do
        for ((k = 0; k < ${#names[@]}; k++)); do
            name=${names[$(((k + r) % ${#names[@]}))]}
            out=$work/out
            rm -rf "$out"
            mkdir "$out"
            sync
            t0=$(now)
            run "$name" "$out"
            t1=$(now)
            [ $r -eq 0 ] || times[$name]+="$(echo "$t1 - $t0" | bc) "
        done
    done
    rm -rf "$work/out"
    # Median of a list; the median and range of the ratios a/b round by round.
    median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
    ratios() {
        paste -d' ' <(echo "${times[$1]}" | tr ' ' '\n' | grep .) <(echo "${times[$2]}" | tr ' ' '\n' | grep .) |
            awk '{print $1 / $2}' | sort -g | awk '{v[NR]=$1} END {m=(NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2); printf "%.2f (%.2f-%.2f)", m, v[1], v[NR]}'
    }
    file_of() { case $1 in tar-zstd) echo "$arc.tar.zst" ;; tinysfx) echo "$arc.sfx" ;; 7z-sfx) echo "$arc.7z.sfx" ;; tinysfx-smallest) echo "$arc.small.sfx" ;; esac; }
    for name in "${names[@]}"; do
        case $name in
            tinysfx) ratio="$(ratios tinysfx tar-zstd) × tar -I zstd" ;;
            tinysfx-smallest) ratio="$(ratios tinysfx-smallest 7z-sfx) × 7-Zip's SFX" ;;
            *) ratio= ;;
        esac
        printf '| %s | %s | %s | %.3f | %s |\n' "$key" "$name" "$(stat -c %s "$(file_of $name)")" \
            "$(echo "${times[$name]}" | median)" "$ratio"
    done
    unset times
done
