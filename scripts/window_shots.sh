#!/bin/sh
# Makes the pictures of a window program (mksfx --gui) that README shows:
# a sample program for windows-x86_64 with a licence, run under wine on an
# X server, each page taken as the person sees it (the window's inside,
# cropped to it, an 8-bit palette): licence, destination, progress, done.
# The tests run it too, into a folder of their own, so that it keeps
# working; the pictures in docs/ are made again with
#   sh scripts/window_shots.sh build docs
# It uses DISPLAY when set (an X server without a window manager, such as
# Xvfb, shows no title bar), else starts an Xvfb of its own, and WINEPREFIX
# when set.
#   window_shots.sh BUILD_DIR OUT_DIR
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
mksfx=$build/src/pack/mksfx
wintext=$build/windows-x86_64/wintext.exe
launcher=$build/windows-x86_64/winlaunch.exe
for tool in wine xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "window_shots: no $tool" >&2; exit 1; }
done
[ -x "$mksfx" ] && [ -f "$wintext" ] && [ -f "$launcher" ] ||
    { echo "window_shots: $build has no mksfx or no Windows build" >&2; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Where the sample installs, in the prefix, removed before and after.
installed="${WINEPREFIX:-$HOME/.wine}/drive_c/Program Files/Example App"
work=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-shots.XXXXXX")
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; fi
    rm -rf "$work" "$installed"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null || { echo "window_shots: no DISPLAY and no Xvfb" >&2; exit 1; }
    number=90
    while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=":$number"
    sleep 1
fi

rm -rf "$installed"

# The sample: a tree with enough files that its progress can be seen, its
# icon, its licence.
mkdir -p "$work/tree/Example App/docs" "$work/tree/Example App/lib"
printf 'Example App 2.4\n' >"$work/tree/Example App/README.txt"
head -c 6000000 /dev/urandom >"$work/parts"
(cd "$work/tree/Example App/lib" && split -b 2000 -a 4 "$work/parts" part)
cat >"$work/LICENSE.txt" <<'LICENCE'
Example App licence

Permission to use, copy, modify and distribute this software for any
purpose is hereby granted, provided that you read this page to its end.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND.
LICENCE
convert -size 64x64 xc:none -fill '#2b7bb9' -draw 'roundrectangle 4,4 59,59 10,10' \
    -fill white -draw 'rectangle 18,18 45,45' -define icon:auto-resize=48,32,16 "$work/app.ico"
"$mksfx" -q --target windows-x86_64 --gui --level 1 --license "$work/LICENSE.txt" \
    --dest '%ProgramFiles%\Example App' \
    --icon "$work/app.ico" --version-info ProductName='Example App' \
    --version-info FileVersion=2.4.0.0 -o "$work/ExampleAppSetup.exe" -C "$work/tree" .

win() { printf 'Z:%s' "$1" | tr / '\\'; }
# The program, started as a double-click starts it: no console, in its own
# folder.
(cd "$work" && wine "$launcher" "$(win "$work/report")" "$(win "$work/ExampleAppSetup.exe")" \
    ExampleAppSetup.exe detached >/dev/null 2>&1) &
program=$!
# Waits until the window shows SHOWN, then takes its picture as NAME.
shot() {
    wine "$wintext" "Example App Setup" "$1" 120 >/dev/null 2>&1 ||
        { echo "window_shots: the window never showed $1" >&2; exit 1; }
    window=$(xdotool search --onlyvisible --name "Example App Setup" | head -n 1)
    import -window "$window" "$work/$2.png"
    convert "$work/$2.png" -bordercolor '#a0a0a0' -border 1 -colors 64 "PNG8:$out/$2.png"
}
press() { xdotool key --window "$window" "$1"; }
shot "I &accept" window-licence
press Return
shot "&Browse..." window-destination
press Return
shot "Installing..." window-progress
shot "Close" window-done
press Return
wait "$program"
echo "window_shots: $out/window-licence.png window-destination.png window-progress.png window-done.png"
