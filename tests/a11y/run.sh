#!/usr/bin/env bash
# Runs walk.py on a display and a session bus of its own:
#   tests/a11y/run.sh PROGRAM AUTH_SERVER FAKETIME_LIBRARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${CORVANE_A11Y_INNER:-}" ]]; then
    export CORVANE_A11Y_INNER=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" "$@"
fi
# Debian's python modules (pyatspi, gi) live with the system's interpreter.
exec /usr/bin/python3 "$here/walk.py" "$@"
