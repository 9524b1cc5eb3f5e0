#!/bin/sh
# Starts an X server of the tests' own for the window programs' cases, on
# the first free display from :37 on, and writes "DISPLAY PID" to STATE;
# or stops the one STATE names. Where Xvfb or xdotool is missing, nothing
# is started and STATE is not written: those cases skip, saying why.
#   xvfb_setup.sh start|stop STATE
set -u
action=$1 state=$2
if [ "$action" = stop ]; then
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
