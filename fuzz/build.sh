#!/bin/sh
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on, every report fatal) into BUILD_DIR, default build-fuzz.
#   fuzz/build.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build-fuzz}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}

flags="-std=c++17 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
  -I$here/src -I$here/src/platform/linux -I$here/fuzz -I$here/tests"
src=$here/src
# The extractor's core as src/CMakeLists.txt lists it, and its POSIX layer.
core=$(sed -n '/^set(UNSFX_CORE_SOURCES/,/)/{s/set(UNSFX_CORE_SOURCES//;s/)//;p;}' "$src/CMakeLists.txt" |
    sed 's|[^ ][^ ]*|'"$src"'/&|g')
[ -n "$core" ] || { echo "fuzz: no UNSFX_CORE_SOURCES in $src/CMakeLists.txt" >&2; exit 1; }
core="$core $src/platform/linux/platform_linux.cpp"

build() {
    name=$1
    shift
    echo "fuzz: building $name"
    # Built aside and renamed into place, so a run of the old one goes on.
    # shellcheck disable=SC2086
    $cxx $flags -o "$out/$name.new" "$@"
    mv -f "$out/$name.new" "$out/$name"
}

build fuzz_names "$here/fuzz/fuzz_names.cpp" "$src/extract/names.cpp" &
build fuzz_list "$here/fuzz/fuzz_list.cpp" "$src/pack/archive_reader.cpp" "$src/archive/crc32c.cpp" \
    "$src/pack/archive_writer.cpp"
wait $!
# shellcheck disable=SC2086
build fuzz_extract "$here/fuzz/fuzz_extract.cpp" "$src/pack/archive_reader.cpp" $core
echo "fuzz: building make_corpus"
$cxx -std=c++17 -O1 -Wall -Wextra -Werror -I"$here/tests" -o "$out/make_corpus.new" "$here/fuzz/make_corpus.cpp"
mv -f "$out/make_corpus.new" "$out/make_corpus"
