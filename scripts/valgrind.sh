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

# The tests' names of the targets (cmake/targets.txt: linux-s390x is
# LinuxS390x): this machine's own, and the others.
names=$(awk -v cpu="$(uname -m)" '/^[a-z]/ {
    n = split($1, part, "-"); name = ""
    for (i = 1; i <= n; i++) name = name toupper(substr(part[i], 1, 1)) substr(part[i], 2)
    print ($2 == "linux" && cpu ~ $12 ? "native " : "other ") name }' "$here/cmake/targets.txt")
native=$(printf '%s\n' "$names" | awk '$1 == "native" { print $2; exit }')
others=$(printf '%s\n' "$names" | awk '$1 == "other" { printf ":*%s*", $2 }')
# memcheck writes to its own files, not to the program's standard error: a
# valgrind older than a system call the program tries first (openat2, which
# the program does without when it is refused) warns of it there.
# Rows that run the program as another user write there too.
logs=$(mktemp -d)
chmod 1777 "$logs"
trap 'rm -rf "$logs"' EXIT
TINYSFX_EXEC_PREFIX="valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect -q --log-file=$logs/%p --suppressions=$here/scripts/valgrind.supp"
export TINYSFX_EXEC_PREFIX

status=0
# Files beyond 4 GiB take hours under memcheck; the rows run them natively.
"$build/tests/e2e_tests" --gtest_brief=1 --gtest_filter="*$native*:-LargeFile.*" || status=1
# The programs mksfx makes for other systems run under their emulators,
# which memcheck would only slow down.
"$build/tests/pack/pack_cli_tests" --gtest_brief=1 \
    --gtest_filter="-*Windows*:*windows*:*aarch64*$others" || status=1
# A report (anything beyond those warnings) is shown; its row failed with status 99.
for log in "$logs"/*; do
    [ -s "$log" ] || continue
    if grep -qv -e 'unhandled .* syscall' -e 'your own handler' -e README_MISSING \
        -e 'consider this a bug' -e 'valgrind.org/support' "$log"; then
        cat "$log"
        status=1
    fi
done
exit $status
