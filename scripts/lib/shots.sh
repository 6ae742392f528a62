# shellcheck shell=bash
# Shared by the screenshot scripts: starts the program, drives it with the keyboard and the
# pointer as a user would and saves pictures of it. Two desktops:
#   X11 (the default): under Xvfb, without a window manager; a picture is the window's content;
#     saved into docs/screenshots/.
#   CORVANE_SHOTS_ON=mutter: GNOME's compositor, headless (tests/e2e/mutter-session), with the
#     program as its Wayland client; a picture is the window with Qt's title bar as mutter shows
#     it, taken from mutter's screencast; saved into docs/screenshots/mutter/.
# A script sets SHOT_DELAY (seconds before a picture), TYPE_DELAY (milliseconds between typed
# characters) and STEP_DELAY (seconds after a key or a click), sources this file, then calls
# shots_begin "$0" "$@" before anything else.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
APP="$ROOT/build/default/corvane-2fa-desktop"
PLANTER="$ROOT/build/default/tests/vault_planter"
SHOTS_ON=${CORVANE_SHOTS_ON:-x11}
case $SHOTS_ON in
    x11) OUT="$ROOT/docs/screenshots" ;;
    mutter) OUT="$ROOT/docs/screenshots/mutter" ;;
    *) echo "CORVANE_SHOTS_ON is x11 or mutter, not $SHOTS_ON" >&2; exit 2 ;;
esac
OUT_NAME=${OUT#"$ROOT/"}

# Runs the calling script again inside its desktop, once the program is built.
shots_begin() {
    local script=$1
    shift
    if [[ -z "${CORVANE_SCREENSHOTS_INNER:-}" ]]; then
        [[ -x "$APP" && -x "$PLANTER" ]] || "$ROOT/scripts/build" default
        mkdir -p "$OUT"
        export CORVANE_SCREENSHOTS_INNER=1
        if [[ $SHOTS_ON == mutter ]]; then
            export CORVANE_E2E_SCREENCAST=1
            exec "$ROOT/tests/e2e/mutter-session" "$script" "$@"
        fi
        exec xvfb-run -a -s "-screen 0 800x600x24" "$script" "$@"
    fi
    WORK=$(mktemp -d)
    trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
    export XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    if [[ $SHOTS_ON == mutter ]]; then export QT_QPA_PLATFORM=wayland; else unset QT_QPA_PLATFORM; fi
}

# One command to mutter's input helper (tests/e2e/mutter_input.py); its answer's text on stdout.
mutter_do() {
    /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
status, _, text = data.partition(b"\n")
sys.stdout.write(text.decode(errors="replace"))
sys.exit(0 if status == b"0" else 1)
' "$CORVANE_E2E_MUTTER" "$*"
}

# On mutter a window is "LEFT TOP WIDTH HEIGHT NAME": its content on the screen and the name
# mutter's log gives it ("W3"); on X11 its id.
# Where mutter put the window it placed first after the log's byte $1, with a content of size $2:
# from the lines that constrain it and its centring (as tests/e2e/driver.cpp reads them).
mutter_window() {
    local from=$1 size=$2 since id
    since=$(tail -c +"$((from + 1))" "$CORVANE_E2E_MUTTER_LOG")
    id=$(grep -o -m 1 'PLACEMENT: Centered window W[0-9]*' <<<"$since" | awk '{print $4}')
    [[ -n "$id" ]] || return 0
    awk -v id="$id" -v size="$size" -v sw=1280 -v sh=800 '
        index($0, "Constraining " id " in ") && match($0, / to -?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+/) {
            split(substr($0, RSTART + 4, RLENGTH - 4), p, /[, x]/); x = p[1]; y = p[2]; w = p[3]; h = p[4]
        }
        $0 ~ ("Centered window " id "( |$)") { x = int((sw - w) / 2); y = int((sh - h) / 2) }
        END { if ((w - 6) "x" (h - 33) == size) print x + 3, y + 30, w - 6, h - 33, id }' <<<"$since"
}

# Starts the program; waits for a new window of the given size (default 320x480) and leaves it
# in $WID, the process in $PID.
start() {
    local size=${1:-320x480} before from
    if [[ $SHOTS_ON == mutter ]]; then
        from=$(stat -c %s "$CORVANE_E2E_MUTTER_LOG")
        "$APP" 2>>"$WORK/app.log" &
        PID=$!
        for _ in $(seq 100); do
            WID=$(mutter_window "$from" "$size")
            if [[ -n "$WID" ]]; then
                sleep 0.5  # placed, but perhaps not yet shown
                focus
                return
            fi
            sleep 0.1
        done
    else
        before=$(xdotool search --name 'Corvane 2FA Desktop' 2>/dev/null | sort || true)
        "$APP" 2>>"$WORK/app.log" &
        PID=$!
        for _ in $(seq 100); do
            for w in $(xdotool search --name 'Corvane 2FA Desktop' 2>/dev/null || true); do
                if ! grep -qx "$w" <<<"$before" && xdotool getwindowgeometry "$w" | grep -q "Geometry: $size"; then
                    WID=$w
                    focus
                    sleep 0.5
                    return
                fi
            done
            sleep 0.1
        done
    fi
    echo "no $size window appeared; the program said:" >&2
    tail -n 20 "$WORK/app.log" >&2
    exit 1
}

stop() { kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; }

# Gives the window in $WID the keyboard.
focus() {
    if [[ $SHOTS_ON == mutter ]]; then
        # A new window has the focus already (a click as it maps can reach the window below);
        # else a right click on Qt's title bar: mutter focuses the window, Qt shows no menu.
        local left top width height name
        read -r left top width height name <<<"$WID"
        if [[ "$(grep -o 'FOCUS: \* Focus --> [A-Z0-9]*' "$CORVANE_E2E_MUTTER_LOG" | tail -n 1)" != "FOCUS: * Focus --> $name" ]]; then
            mutter_do move $((left + 40)) $((top - 15)) >/dev/null
            mutter_do click 3 >/dev/null
        fi
    else
        # Without a window manager the input focus follows only this request.
        xdotool windowfocus --sync "$WID" 2>/dev/null || true
    fi
}

# A picture of the window (on mutter with its title bar and whatever lies over it).
shot() {
    sleep "$SHOT_DELAY"
    if [[ $SHOTS_ON == mutter ]]; then
        local left top width height _
        read -r left top width height _ <<<"$WID"
        mutter_do shot "$WORK/screen.png" >/dev/null
        convert "$WORK/screen.png" -alpha off -crop "$((width + 6))x$((height + 33))+$((left - 3))+$((top - 30))" +repage \
            "$OUT/$1.png"
    else
        /usr/bin/import -window "$WID" "$OUT/$1.png"
    fi
    echo "saved $OUT_NAME/$1.png"
}

# The window's area of the screen with what lies over it (a pop-up menu is a window of its own).
shot_screen() {
    if [[ $SHOTS_ON == mutter ]]; then
        SHOT_DELAY=0.8 shot "$1"
        return
    fi
    local X Y WIDTH HEIGHT SCREEN WINDOW
    sleep 0.8
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    /usr/bin/import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT/$1.png"
    echo "saved $OUT_NAME/$1.png"
}

# Clicks at a point of the window's content.
click() {
    if [[ $SHOTS_ON == mutter ]]; then
        local left top _
        read -r left top _ <<<"$WID"
        mutter_do move $((left + $1)) $((top + $2)) >/dev/null
        mutter_do click 1 >/dev/null
    else
        # shellcheck disable=SC2034 # xdotool's answer sets all six; a click needs two
        local X Y WIDTH HEIGHT SCREEN WINDOW
        eval "$(xdotool getwindowgeometry --shell "$WID")"
        xdotool mousemove $((X + $1)) $((Y + $2)) click 1
    fi
    sleep "$STEP_DELAY"
}

typeText() {
    if [[ $SHOTS_ON == mutter ]]; then
        mutter_do type "$1" >/dev/null
    else
        xdotool type --delay "$TYPE_DELAY" "$1"
    fi
}

# Keys by their X names ("Return", "shift+Tab", "ctrl+a"), one after another.
key() {
    if [[ $SHOTS_ON == mutter ]]; then
        mutter_do key "$@" >/dev/null
    else
        xdotool key "$@"
    fi
    sleep "$STEP_DELAY"
}
