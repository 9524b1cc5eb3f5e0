#!/bin/sh
# The end-to-end table's native rows and mksfx's command-line tests with
# every program they start run under valgrind memcheck (the tests' runner
# puts TINYSFX_EXEC_PREFIX in front of each native program). A row checks
# the status, standard error byte for byte and the tree left, so any
# memcheck report (status 99, its lines on standard error) fails its row.
#   scripts/valgrind.sh [BUILD_DIR]    default build; the test programs are
#                                      built first (configured if new)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINYSFX_WERROR=ON >/dev/null
fi
cmake --build "$build" -j2 --target e2e_tests pack_cli_tests >/dev/null

case $(uname -m) in
    aarch64 | arm64) native=LinuxAarch64 ;;
    *) native=LinuxX86_64 ;;
esac
TINYSFX_EXEC_PREFIX="valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect -q"
export TINYSFX_EXEC_PREFIX

status=0
# Files beyond 4 GiB take hours under memcheck; the rows run them natively.
"$build/tests/e2e_tests" --gtest_brief=1 --gtest_filter="*$native*:-LargeFile.*" || status=1
# The programs mksfx makes for other systems run under their emulators,
# which memcheck would only slow down.
"$build/tests/pack/pack_cli_tests" --gtest_brief=1 \
    --gtest_filter="-*Windows*:*windows*:*Aarch64*:*aarch64*" || status=1
exit $status
