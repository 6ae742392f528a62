# What a screen reader finds in a program's window, and what it can do there, for checks on a
# compositor whose screen the tests cannot read (headless mutter): run by Debian's python3
# (python3-pyatspi) on the session's accessibility bus.
#
#   atspi_query.py PID DIALOG_NAME
#       prints one "name value" line each: "dialog 1" when a showing dialog of that name is
#       there, "buttons N" its enabled push buttons, "focus 1" when the keyboard is inside it,
#       "active 1" when the program's window is the active one, "width W" and "height H" the
#       window's size (its content, without the title bar Qt draws)
#   atspi_query.py PID --press NAME_START
#       does the first action ("press") of the first showing object whose name starts so, as a
#       screen reader's user does it; prints "pressed 1" when there was one
#   atspi_query.py PID --labels NAME_START
#       prints "label TEXT" for each showing label whose text starts so
import sys

import pyatspi

pid = int(sys.argv[1])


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


def windows():
    app = application()
    if app is None:
        return []
    return [w for w in (app.getChildAtIndex(i) for i in range(app.childCount)) if w is not None]


def dialog(name):
    found = {"dialog": 0, "buttons": 0, "focus": 0, "active": 0, "width": 0, "height": 0}
    for frame in windows():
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


def press(start):
    for frame in windows():
        for node in walk(frame):
            if node.name.startswith(start):
                node.queryAction().doAction(0)
                print("pressed 1")
                return
    print("pressed 0")


def labels(start):
    for frame in windows():
        for node in walk(frame):
            if node.getRoleName() == "label" and node.name.startswith(start):
                print("label", node.name)


if sys.argv[2] == "--press":
    press(sys.argv[3])
elif sys.argv[2] == "--labels":
    labels(sys.argv[3])
else:
    dialog(sys.argv[2])
