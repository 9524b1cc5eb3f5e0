#!/bin/sh
# Makes the tests' wine prefix and leaves a server running for the Windows
# cases, so that each of them starts in about a second, not seven. The
# server stays until the test wine_server_end stops it: one that ended in a
# pause between Windows cases would start again inside the next case, with
# wine's services, which makes that case slow and has made it fail.
# usage: wine_setup.sh WINE PREFIX LAUNCHER [WINE32_LOADER]
wine=$1 prefix=$2 launcher=$3 loader32=${4:-/usr/lib/wine/wine}
if [ ! -x "$wine" ] || [ ! -f "$launcher" ]; then
    echo "no wine or no Windows build here: the Windows cases are skipped"
    exit 0
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix made before wine32 was installed cannot start 32-bit programs
# ("could not load kernel32.dll"): make it again when the 32-bit side now
# works and the prefix lacks its half.
if [ -d "$prefix" ] && [ ! -d "$prefix/drive_c/windows/syswow64" ] &&
    "$loader32" --version >/dev/null 2>&1; then
    echo "the prefix predates wine32: making it again"
    wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
fi
# Server and services output must not hold the test runner's pipes open.
"$wine" wineboot </dev/null >/dev/null 2>&1
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || { echo "wine cannot start programs"; exit 1; }
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
exit 0
