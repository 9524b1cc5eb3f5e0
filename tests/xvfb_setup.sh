#!/bin/sh
# Starts an X server of the tests' own for the window programs' cases, on
# the first free display from :37 on, and a wine prefix of theirs (PREFIX)
# whose server stays, so that every window program and its desktop are
# drawn on that display (a prefix whose desktop was first asked for with no
# display draws nowhere); writes "DISPLAY PID" to STATE. Or stops the ones
# STATE names. Where Xvfb or xdotool is missing, nothing is started and
# STATE is not written: those cases skip, saying why.
#   xvfb_setup.sh start|stop STATE PREFIX [WINE]
set -u
action=$1 state=$2 prefix=$3 wine=${4:-wine}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$action" = stop ]; then
    wineserver -k >/dev/null 2>&1
    [ -f "$state" ] && read -r display pid <"$state" && kill "$pid" 2>/dev/null
    rm -f "$state"
    exit 0
fi
rm -f "$state"
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "no $tool (apt-get install xvfb xdotool): the window cases are skipped"
        exit 0
    fi
done
number=37
while [ "$number" -lt 100 ]; do
    if [ ! -e "/tmp/.X$number-lock" ] && [ ! -e "/tmp/.X11-unix/X$number" ]; then
        Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
        pid=$!
        # Ready once it answers.
        tries=0
        while [ "$tries" -lt 50 ]; do
            if DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1; then
                if [ -x "$wine" ] || command -v "$wine" >/dev/null 2>&1; then
                    # Its output must not hold the test runner's pipes open.
                    DISPLAY=":$number" "$wine" wineboot </dev/null >/dev/null 2>&1
                    wineserver -k >/dev/null 2>&1
                    wineserver -w >/dev/null 2>&1
                    DISPLAY=":$number" wineserver -p </dev/null >/dev/null 2>&1
                fi
                echo ":$number $pid" >"$state"
                exit 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
            tries=$((tries + 1))
        done
        kill "$pid" 2>/dev/null
    fi
    number=$((number + 1))
done
echo "no free X display could be started: the window cases are skipped"
exit 0
