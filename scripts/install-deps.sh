#!/bin/sh
# Installs what building and testing tinysfx needs on Debian (run as root).
# The Windows cross compilers and wine are optional: where they cannot be
# had, the build makes the Linux programs only and the Windows test cases
# report as skipped. Never add the i386 architecture: 32-bit programs cannot
# run on these machines, and wine32 breaks wine.
#   install-deps.sh [--minimal]    --minimal: just what the demo needs
set -u
need_update=1
apt_install() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "install-deps: missing:$missing (run as root to install them)" >&2
        return 1
    fi
    if [ $need_update = 1 ]; then
        apt-get update -qq || true
        need_update=0
    fi
    echo "install-deps: installing$missing" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

apt_install cmake g++ make || { echo "install-deps: cannot install the compiler and cmake" >&2; exit 1; }
[ "${1:-}" = "--minimal" ] && exit 0
apt_install libgtest-dev || { echo "install-deps: cannot install googletest" >&2; exit 1; }
# The robustness runs: sanitizers and libFuzzer with clang, and valgrind.
apt_install clang libclang-rt-14-dev valgrind || { echo "install-deps: cannot install clang and valgrind" >&2; exit 1; }
apt_install mingw-w64 || echo "install-deps: no mingw-w64: the Windows extractors are not built" >&2
apt_install wine64 || echo "install-deps: no wine64: the Windows cases will be skipped" >&2
# Building the Debian package and reading its man pages.
apt_install dpkg-dev man-db || echo "install-deps: no dpkg-dev or man-db: the package stage will be skipped" >&2
exit 0
