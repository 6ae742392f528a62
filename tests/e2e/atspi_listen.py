# Writes every text and value event on the session's accessibility bus to standard output, one
# line each (type, role, any_data), and "ready" once listening. Run by Debian's python3
# (python3-pyatspi).
import pyatspi


def on_event(event):
    try:
        role = event.source.getRoleName()
    except Exception:  # the source may be gone already
        role = "?"
    text = ""
    try:
        if role == "password text":
            accessible_text = event.source.queryText()
            text = accessible_text.getText(0, accessible_text.characterCount)
    except Exception:
        pass
    print(f"{event.type}\t{role}\t{event.any_data!r}\t{text!r}", flush=True)


for kind in ("object:text-changed", "object:property-change:accessible-value",
             "object:property-change:accessible-name", "object:text-selection-changed"):
    pyatspi.Registry.registerEventListener(on_event, kind)
print("ready", flush=True)
pyatspi.Registry.start()
