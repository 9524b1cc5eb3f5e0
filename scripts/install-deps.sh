#!/bin/sh
# Installs what building and testing tinysfx needs on Debian (run as root),
# and sets up running every target's programs here: linux-aarch64 under
# qemu-user, windows-x86_64 under wine64, windows-i686 under wine32, which
# runs on qemu-user where the kernel cannot start 32-bit programs. Safe to
# run again: it installs and registers only what is missing. The cross
# compilers, wine and qemu are optional: where one cannot be had, its target
# is not built or its test cases report as skipped, with the reason.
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

apt_install cmake g++ make libzstd-dev liblzma-dev ||
    { echo "install-deps: cannot install the compiler, cmake, libzstd and liblzma" >&2; exit 1; }
[ "${1:-}" = "--minimal" ] && exit 0
apt_install libgtest-dev || { echo "install-deps: cannot install googletest" >&2; exit 1; }
# The robustness runs: sanitizers and libFuzzer with clang, and valgrind.
apt_install clang valgrind || { echo "install-deps: cannot install clang and valgrind" >&2; exit 1; }
# The sanitizer and libFuzzer runtimes of the clang that is installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
apt_install "libclang-rt-$clang_major-dev" ||
    { echo "install-deps: cannot install the runtimes of clang $clang_major" >&2; exit 1; }
apt_install mingw-w64 || echo "install-deps: no mingw-w64: the Windows extractors are not built" >&2
apt_install g++-aarch64-linux-gnu ||
    echo "install-deps: no aarch64 cross compiler: no linux-aarch64 extractor" >&2
apt_install qemu-user-static ||
    echo "install-deps: no qemu-user: the linux-aarch64 and windows-i686 cases will be skipped" >&2
apt_install wine64 || echo "install-deps: no wine64: the Windows cases will be skipped" >&2
# Reading back what mksfx writes into Windows programs, and signing them:
# binutils' objdump comes with mingw-w64.
apt_install icoutils osslsigncode openssl ||
    echo "install-deps: no icoutils, osslsigncode or openssl: the Windows publishing cases will be skipped" >&2
# The window programs' cases: an X server of the tests' own, keys pressed
# in the window, and its pictures (scripts/window_shots.sh).
apt_install xvfb xdotool imagemagick ||
    echo "install-deps: no xvfb, xdotool or imagemagick: the window cases will be skipped" >&2
# Building the Debian package and reading its man pages.
apt_install dpkg-dev man-db || echo "install-deps: no dpkg-dev or man-db: the package stage will be skipped" >&2
# What bench/run.sh measures with; the figures are never part of the tests.
apt_install hyperfine time || echo "install-deps: no hyperfine: bench/run.sh uses a loop" >&2

# 32-bit programs through qemu-user. The registration lives until the next
# boot, so it is made on every run. It must come before the i386 packages,
# whose install scripts run i386 programs. F: the kernel opens the
# interpreter now, so it works in any root and mount namespace later.
[ "$(id -u)" = 0 ] || exit 0
binfmt=/proc/sys/fs/binfmt_misc
qemu_i386=/usr/bin/qemu-i386-static
if [ -x "$qemu_i386" ]; then
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null
    if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/qemu-i386" ]; then
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
            >"$binfmt/register" || echo "install-deps: cannot register qemu-i386 with binfmt_misc" >&2
    fi
fi
# aarch64 programs too, so that one started by another under qemu-user
# (the setup command of a linux-aarch64 program) starts.
qemu_aarch64=/usr/bin/qemu-aarch64-static
if [ -x "$qemu_aarch64" ] && [ "$(uname -m)" != aarch64 ] && [ -e "$binfmt/register" ] &&
    [ ! -e "$binfmt/qemu-aarch64" ]; then
    printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' \
        >"$binfmt/register" || echo "install-deps: cannot register qemu-aarch64 with binfmt_misc" >&2
fi
if [ -e "$binfmt/qemu-i386" ] || [ "$(uname -m)" = i686 ]; then
    # wine32 without its preloader takes one to two minutes a start; the
    # i386 libraries must match their amd64 twins, which apt upgrades.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
        need_update=1
    fi
    apt_install wine32:i386 wine32-preloader:i386 ||
        echo "install-deps: no wine32: the windows-i686 cases will be skipped" >&2
else
    echo "install-deps: 32-bit programs cannot run here: the windows-i686 cases will be skipped" >&2
fi
exit 0
