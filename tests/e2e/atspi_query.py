# What a screen reader finds of a dialog in a program's window, for checks on a compositor
# whose screen the tests cannot read (headless mutter): run by Debian's python3 (python3-pyatspi)
# on the session's accessibility bus.
#
#   atspi_query.py PID DIALOG_NAME
#
# Prints one "name value" line each: "dialog 1" when a showing dialog of that name is there,
# "buttons N" its enabled push buttons, "focus 1" when the keyboard is inside it, "active 1"
# when the program's window is the active one, "width W" and "height H" the window's size (its
# content, without the title bar Qt draws).
import sys

import pyatspi

pid, name = int(sys.argv[1]), sys.argv[2]


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            yield from walk(child, depth + 1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # gone meanwhile
            pass
    return None


found = {"dialog": 0, "buttons": 0, "focus": 0, "active": 0, "width": 0, "height": 0}
app = application()
if app is not None:
    for i in range(app.childCount):
        frame = app.getChildAtIndex(i)
        if frame is None:
            continue
        if frame.getState().contains(pyatspi.STATE_ACTIVE):
            found["active"] = 1
        if found["width"] == 0:
            found["width"], found["height"] = frame.queryComponent().getSize()
        for node in walk(frame):
            if node.getRoleName() in ("dialog", "alert") and node.name.lstrip("# ") == name:
                found["dialog"] = 1
                for inner in walk(node):
                    state = inner.getState()
                    if inner.getRoleName() == "push button" and state.contains(pyatspi.STATE_ENABLED):
                        found["buttons"] += 1
                    if state.contains(pyatspi.STATE_FOCUSED):
                        found["focus"] = 1
                break
for key, value in found.items():
    print(key, value)
