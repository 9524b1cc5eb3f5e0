#!/bin/sh
# Installs what is missing, builds every target (the Linux programs and,
# with mingw-w64, the Windows extractors) and runs all tests; then the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# end-to-end cases under valgrind, and each fuzz target for a bounded time
# (FUZZ_SECONDS, default 60). Files beyond 4 GiB are tested too when the
# disk has room for them. As root, the Debian package is built, installed,
# tried and removed again. Warnings are errors in every build here.
#   scripts/test.sh [BUILD_DIR]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
sh "$here/scripts/install-deps.sh" || exit 1

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINYSFX_WERROR=ON || exit 1
cmake --build "$build" -j2 || exit 1

passed=0 failed=0
stage() {
    name=$1
    shift
    echo "== $name"
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "== $name: FAILED"; fi
}

cd "$build"
stage tests ctest -j2 -LE large --output-on-failure
free_kib=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR==2 {print $4}')
if [ "$free_kib" -ge $((16 * 1024 * 1024)) ]; then
    stage large ctest -L large --output-on-failure
else
    echo "== large: skipped, fewer than 16 GiB free in ${TMPDIR:-/tmp}"
fi
stage sanitizers sh "$here/scripts/sanitize.sh" "$build-asan"
stage valgrind sh "$here/scripts/valgrind.sh" "$build"
if [ "$(id -u)" = 0 ] && command -v dpkg-shlibdeps >/dev/null && command -v man >/dev/null; then
    stage package sh "$here/scripts/package_test.sh" "$build"
else
    echo "== package: skipped, needs root, dpkg-dev and man-db"
fi
stage fuzz env FUZZ_BUILD="$build-fuzz" FUZZ_SECONDS="${FUZZ_SECONDS:-60}" sh "$here/scripts/fuzz.sh"
echo "stages: $passed passed, $failed failed"
[ "$failed" = 0 ]
