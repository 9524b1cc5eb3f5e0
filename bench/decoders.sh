#!/bin/bash
# The extractor's decoders against their libraries on the same data:
# bench/zstd_bench.cpp against libzstd, bench/lzma_bench.cpp against liblzma
# (and xz -d), each built with the very flags the stubs are compiled with.
#
#   bench/decoders.sh [--build DIR] [--dir DIR] [--runs N] [--only zstd|lzma]
#                     [--big-mib N] [--decoders TREE] [FILE|TREE...]
#
# --build DIR   the configured build whose stub flags are used (default
#               build/; configured there when missing)
# --dir DIR     work folder: the workloads, the harnesses and a cache of the
#               compressed data (default ${TMPDIR:-/tmp}/tinysfx-decoders)
# --runs N      timed rounds after one warm-up round (default 7)
# --only KIND   one of the two harnesses
# --big-mib N   size of the incompressible file (default 1024; 0: none)
# --decoders T  measure the decoders of the source tree T (another checkout,
#               to compare with an earlier commit) with this tree's harnesses
#
# Workloads (default): a tar of each of /usr/lib/git-core, the newest
# /usr/lib/python3.N, /usr/include and /usr/share/doc (made as bench/run.sh
# copies trees: regular files, folders and links, hard links as files), and
# a file of incompressible bytes (bench/gen.c big, as bench/run.sh's big). A
# FILE argument is taken as it is, a TREE is made into a tar first.
# Compressing them the first time is slow (preset 9e for LZMA, level 19 for
# Zstandard; the 1 GiB file takes a quarter of an hour); the compressed data
# is kept in DIR/cache and used again while a workload stays the same.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
dir=${TMPDIR:-/tmp}/tinysfx-decoders
runs=7
only=
big_mib=1024
decoders=$here
inputs=()
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        --big-mib) big_mib=$2; shift 2 ;;
        --decoders) decoders=$(cd "$2" && pwd); shift 2 ;;
        -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "decoders.sh: unknown option $1" >&2; exit 2 ;;
        *) inputs+=("$1"); shift ;;
    esac
done
mkdir -p "$dir/cache" "$dir/work" "$dir/bin"
dir=$(cd "$dir" && pwd)

# The stubs' own compiler flags and definitions, as CMake wrote them for
# the extractors (less -Werror: a harness warning is no failure here).
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$dir/configure.log"
flags_of() {  # codec
    local f=$build/src/CMakeFiles/unsfx-$1.dir/flags.make
    [ -f "$f" ] || { echo "decoders.sh: no $f (is $build a native build?)" >&2; exit 1; }
    sed -n 's/^CXX_FLAGS = //p; s/^CXX_DEFINES = //p' "$f" | tr '\n' ' ' | sed 's/-Werror//g'
}
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cxx=${cxx:-c++}
# shellcheck disable=SC2046
"$cxx" $(flags_of zstd) -I"$decoders/src" "$here/bench/zstd_bench.cpp" "$decoders"/src/zstd/*.cpp \
    -no-pie -lzstd -o "$dir/bin/zstd_bench"
# shellcheck disable=SC2046
"$cxx" $(flags_of lzma) -I"$decoders/src" "$here/bench/lzma_bench.cpp" "$decoders"/src/lzma/*.cpp \
    -no-pie -llzma -o "$dir/bin/lzma_bench"
cc -O2 -o "$dir/bin/gen" "$here/bench/gen.c"

# A tree as one tar, its entries as bench/run.sh's copy takes them.
tar_of() {  # tree output
    (cd "$1" && find . -mindepth 1 \( -type d -readable -executable -o -type f -readable \
        -o -type l \) -print0 2> /dev/null) > "$dir/work/tree.list"
    tar -C "$1" --null --no-recursion --hard-dereference -cf "$2.part" -T "$dir/work/tree.list" \
        2> /dev/null || true
    mv "$2.part" "$2"
}

files=()
if [ ${#inputs[@]} -eq 0 ]; then
    python=$(ls -d /usr/lib/python3.[0-9]* 2> /dev/null | sort -V | tail -n 1)
    inputs=(/usr/lib/git-core ${python:+"$python"} /usr/include /usr/share/doc)
    if [ "$big_mib" -gt 0 ]; then
        big=$dir/work/big-$big_mib.bin
        [ -f "$big" ] || "$dir/bin/gen" big "$big" "$big_mib" 1
        big_file=$big
    fi
fi
for i in "${inputs[@]}"; do
    if [ -d "$i" ]; then
        t=$dir/work/$(basename "$i").tar
        [ -f "$t" ] || tar_of "$i" "$t"
        files+=("$t")
    elif [ -f "$i" ]; then
        files+=("$i")
    else
        echo "decoders.sh: no $i: skipped" >&2
    fi
done
[ -n "${big_file:-}" ] && files+=("$big_file")
[ ${#files[@]} -gt 0 ] || { echo "decoders.sh: nothing to measure" >&2; exit 1; }

echo "decoders.sh at $(git -C "$here" rev-parse --short HEAD 2> /dev/null || echo '?')," \
    "decoders of $(git -C "$decoders" rev-parse --short HEAD 2> /dev/null || echo "$decoders")," \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), $runs rounds, $(nproc) processors, load" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$only" != lzma ]; then
    "$dir/bin/zstd_bench" "${files[@]}" --runs "$runs" --cache "$dir/cache"
fi
if [ "$only" != zstd ]; then
    "$dir/bin/lzma_bench" "${files[@]}" --runs "$runs" --cache "$dir/cache"
fi
