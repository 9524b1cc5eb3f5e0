#!/bin/sh
# Installs what is missing, builds every target (the Linux programs and,
# with mingw-w64, the Windows extractors) and runs all tests.
# Files beyond 4 GiB are tested too when the disk has room for them.
#   scripts/test.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
sh "$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j2

cd "$build"
status=0
ctest -j2 -LE large --output-on-failure || status=1

free_kib=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR==2 {print $4}')
if [ "$free_kib" -ge $((16 * 1024 * 1024)) ]; then
    ctest -L large --output-on-failure || status=1
else
    echo "large: skipped, fewer than 16 GiB free in ${TMPDIR:-/tmp}"
fi
exit $status
