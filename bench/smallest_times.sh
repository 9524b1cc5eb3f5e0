#!/bin/bash
# Extraction times of the programs bench/smallest.sh made: mksfx --smallest
# against makeself --xz and 7-Zip's SFX (-mx9), on tmpfs so that the disk's
# write-back does not decide, in rotated rounds; prints the median wall time
# of each and the ratio of --smallest to the faster peer.
#
#   bench/smallest_times.sh [ROUNDS] [TREE...]     default: 5 rounds, every tree made
set -u
dir=${TMPDIR:-/tmp}/tinysfx-smallest/out
rounds=${1:-5}
shift || true
[ $# -gt 0 ] || set -- $(ls "$dir" | sed -n 's/\.small$//p')
chmod +x "$dir"/*.7z.sfx 2> /dev/null
scratch=/dev/shm/tinysfx-smallest-times
now() { date +%s.%N; }
run() {  # kind tree
    local out=$scratch/$1 t0
    rm -rf "$scratch" && mkdir -p "$scratch"
    t0=$(now)
    case $1 in
    smallest) "$dir/$2.small" "$out" 2> /dev/null ;;
    makeself) "$dir/$2.run" --quiet --noexec --target "$out" > /dev/null 2>&1 ;;
    7zip) "$dir/$2.7z.sfx" -y "-o$out" > /dev/null 2>&1 ;;
    esac
    awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "| tree | --smallest | makeself --xz | 7-Zip SFX | --smallest / faster peer |"
echo "|---|--:|--:|--:|--:|"
for tree in "$@"; do
    declare -A times=()
    for ((r = 0; r < rounds; ++r)); do
        kinds=(smallest makeself 7zip)
        for ((k = 0; k < 3; ++k)); do
            kind=${kinds[$(((k + r) % 3))]}
            times[$kind]+="$(run "$kind" "$tree") "
        done
    done
    s=$(echo ${times[smallest]} | tr ' ' '\n' | median)
    m=$(echo ${times[makeself]} | tr ' ' '\n' | median)
    z=$(echo ${times[7zip]} | tr ' ' '\n' | median)
    ratio=$(awk -v s="$s" -v m="$m" -v z="$z" 'BEGIN { b = m < z ? m : z; printf "%.2f", s / b }')
    echo "| $tree | $s s | $m s | $z s | $ratio |"
    unset times
done
rm -rf "$scratch"
