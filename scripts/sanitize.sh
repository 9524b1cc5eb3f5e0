#!/bin/sh
# Builds a second tree with AddressSanitizer and UndefinedBehaviorSanitizer
# (the native unsfx included) and runs its tests, all but the large-file
# ones, the Windows cases (no Windows stubs in this tree) and the stub size
# budget (an instrumented extractor is far beyond it). Every sanitizer report
# is fatal: the process aborts, so a unit test fails, and an end-to-end case
# fails on its exit status and on standard error, which it compares byte for
# byte.
#   scripts/sanitize.sh [BUILD_DIR]     default build-asan
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-asan}

mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINYSFX_SANITIZE=ON \
    -DTINYSFX_WINDOWS_STUBS=OFF -DTINYSFX_WERROR=ON >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log"
    exit 1
}
cmake --build "$build" -j2

# Inherited by every test and by every program a test starts.
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export ASAN_OPTIONS UBSAN_OPTIONS

cd "$build"
ctest -j2 -LE large -E 'Windows|wine_prefix|StayWithinSizeBudget' --output-on-failure
