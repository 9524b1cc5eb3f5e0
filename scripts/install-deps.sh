#!/bin/sh
# Installs what building and testing tinysfx needs on Debian (run as root),
# and sets up running every target's programs here (cmake/targets.txt): the
# Linux targets of other architectures under qemu-user, windows-x86_64
# under wine64, windows-i686 under wine32, which runs on qemu-user where the
# kernel cannot start 32-bit programs. Safe to run again: it installs and
# registers only what is missing. The cross compilers, wine and qemu are
# optional: where one cannot be had, its target is not built or its test
# cases report as skipped, with the reason.
#   install-deps.sh [--minimal]    --minimal: just what the demo needs
set -u
targets=$(cd "$(dirname "$0")/.." && pwd)/cmake/targets.txt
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
# The cross compilers of the Linux targets but this machine's own: all in
# one go, or one by one where that fails.
cpu=$(uname -m)
compilers=""
while read -r name system bits machine order names links window compiler package emulator host rest; do
    case $name in linux-*) ;; *) continue ;; esac
    printf '%s\n' "$cpu" | grep -Eq -- "$host" && continue
    compilers="$compilers $package"
done <"$targets"
if ! apt_install $compilers; then
    for package in $compilers; do
        apt_install "$package" || echo "install-deps: no $package: its target's extractor is not built" >&2
    done
fi
apt_install qemu-user-static ||
    echo "install-deps: no qemu-user: the cases of the other Linux targets and windows-i686 will be skipped" >&2
apt_install wine64 || echo "install-deps: no wine64: the Windows cases will be skipped" >&2
# Reading back what mksfx writes into Windows programs, and signing them:
# binutils' objdump comes with mingw-w64.
apt_install icoutils osslsigncode openssl ||
    echo "install-deps: no icoutils, osslsigncode or openssl: the Windows publishing cases will be skipped" >&2
# Unicode's data, which the tests check the terminal's hidden characters
# and the case table of Windows names against (the table's script reads it).
apt_install unicode-data || echo "install-deps: no unicode-data: the Unicode data checks will be skipped" >&2
# The window programs' cases: an X server of the tests' own, keys pressed
# in the window, and its pictures (scripts/window_shots.sh).
apt_install xvfb xdotool imagemagick ||
    echo "install-deps: no xvfb, xdotool or imagemagick: the window cases will be skipped" >&2
# Building the Debian package and reading its man pages.
apt_install dpkg-dev man-db || echo "install-deps: no dpkg-dev or man-db: the package stage will be skipped" >&2
# What bench/run.sh measures with; the figures are never part of the tests.
apt_install hyperfine time || echo "install-deps: no hyperfine: bench/run.sh uses a loop" >&2

# The programs of the other Linux targets through qemu-user, so that one
# started by another (the setup command of a program under qemu-user)
# starts too, and 32-bit Windows programs, which wine32 is. The
# registration lives until the next boot, so it is made on every run. It
# must come before the i386 packages, whose install scripts run i386
# programs. F: the kernel opens the interpreter now, so it works in any root
# and mount namespace later. Each entry matches an executable (or
# position-independent) ELF program of its target's width, byte order and
# machine.
[ "$(id -u)" = 0 ] || exit 0
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null
hex() { printf '\\x%02x' "$1"; }
while read -r name system bits machine order names links window compiler package emulator host rest; do
    case $name in linux-*) ;; *) continue ;; esac
    printf '%s\n' "$cpu" | grep -Eq -- "$host" && continue
    qemu=/usr/bin/qemu-$emulator-static
    [ -x "$qemu" ] && [ -e "$binfmt/register" ] && [ ! -e "$binfmt/qemu-$emulator" ] || continue
    class=$(hex $((bits / 32)))
    if [ "$order" = big ]; then
        data=$(hex 2) type='\x00\x02' type_mask='\xff\xfe'
        code=$(hex $((machine >> 8)))$(hex $((machine & 255)))
    else
        data=$(hex 1) type='\x02\x00' type_mask='\xfe\xff'
        code=$(hex $((machine & 255)))$(hex $((machine >> 8)))
    fi
    magic="\\x7fELF$class$data\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00$type$code"
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff'"$type_mask"'\xff\xff'
    printf '%s' ":qemu-$emulator:M::$magic:$mask:$qemu:F" >"$binfmt/register" ||
        echo "install-deps: cannot register qemu-$emulator with binfmt_misc" >&2
done <"$targets"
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
