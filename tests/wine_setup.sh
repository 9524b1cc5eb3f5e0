#!/bin/sh
# Makes the tests' wine prefix and leaves a server running for the Windows
# cases, so that each of them starts in about a second, not seven. The
# server ends by itself a minute after its last client.
# usage: wine_setup.sh WINE PREFIX LAUNCHER
wine=$1 prefix=$2 launcher=$3
if [ ! -x "$wine" ] || [ ! -f "$launcher" ]; then
    echo "no wine or no Windows build here: the Windows cases are skipped"
    exit 0
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Server output must not hold the test runner's pipes open.
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || { echo "wine cannot start programs"; exit 1; }
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
wineserver -p60 </dev/null >/dev/null 2>&1
exit 0
