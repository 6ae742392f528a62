# The keyboard, pointer and clipboard of a headless mutter, for the end-to-end tests: one
# remote-desktop session of org.gnome.Mutter.RemoteDesktop (mutter has no input device of its
# own), held open for the whole run, and commands taken one per connection on a Unix socket.
# Run by Debian's python3 (python3-dbus, python3-gi). Writes "ready" once the session runs.
#
# Commands (one line; the answer is "0" or "1" on a line, then the text):
#   key KEYS...      xdotool-like key names, "ctrl+a", "super+Up", "Tab"
#   type TEXT        ASCII text
#   move X Y         the pointer to a point of the screen
#   rmove DX DY      the pointer by a distance
#   click BUTTON [N] N clicks of a button (1 left, 3 right)
#   paste MIME       what the clipboard offers in that format (answer "1" when not offered)
#   targets          the formats offered, one a line
#   copy TEXT        this session takes the clipboard with TEXT
#   notifications    the desktop notifications asked for so far, one a line: "shown ID SUMMARY
#                    BODY" or "closed ID"
#   shot FILE        the screen as it is now, as a PNG file (mutter's screencast interface; needs
#                    PipeWire running, which mutter-session starts when CORVANE_E2E_SCREENCAST is set)
#
# It also stands in for the desktop's notification service (org.freedesktop.Notifications, GNOME
# Shell's part in a full session), keeping what it was asked.
import os
import select
import socket
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session"
SCREENCAST_NAME = "org.gnome.Mutter.ScreenCast"

KEYSYMS = {
    "Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "BackSpace": 0xFF08, "Delete": 0xFFFF,
    "Home": 0xFF50, "End": 0xFF57, "Left": 0xFF51, "Up": 0xFF52, "Right": 0xFF53, "Down": 0xFF54,
    "space": 0x20, "ctrl": 0xFFE3, "shift": 0xFFE1, "alt": 0xFFE9, "super": 0xFFEB,
    "F10": 0xFFC7,
}
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
TEXT_TYPES = ["text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"]


def keysym(name):
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1:
        return ord(name)
    raise ValueError("unknown key " + name)


class Notifications(dbus.service.Object):
    INTERFACE = "org.freedesktop.Notifications"

    def __init__(self, bus):
        self.name = dbus.service.BusName(self.INTERFACE, bus)
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.seen = []
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last_id = int(replaces) or self.last_id + 1
        self.seen.append("shown %d %s %s" % (self.last_id, summary, body))
        return self.last_id

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification):
        self.seen.append("closed %d" % notification)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("e2e", "corvane-e2e", "1", "1.2")


class Input:
    def __init__(self):
        self.bus = dbus.SessionBus()
        desktop = self.bus.get_object(BUS_NAME, "/org/gnome/Mutter/RemoteDesktop")
        path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
        self.session = dbus.Interface(self.bus.get_object(BUS_NAME, path), SESSION_INTERFACE)
        self.offered = []
        self.owner = False
        self.own_text = b""
        self.session.connect_to_signal("SelectionOwnerChanged", self.on_owner_changed)
        self.session.connect_to_signal("SelectionTransfer", self.on_transfer)
        self.session.Start()
        self.session.EnableClipboard(dbus.Dictionary({}, signature="sv"))
        # The first key after the start can be lost: a harmless one first.
        self.keys(["shift"])

    def on_owner_changed(self, options):
        self.owner = bool(options.get("session-is-owner", False))
        # The formats come as a structure holding the list.
        mime_types = options.get("mime-types", ([],))
        self.offered = [str(m) for m in (mime_types[0] if isinstance(mime_types, tuple) else mime_types)]

    def on_transfer(self, mime, serial):
        try:
            fd = self.session.SelectionWrite(dbus.UInt32(serial)).take()
            with os.fdopen(fd, "wb") as out:
                out.write(self.own_text)
            self.session.SelectionWriteDone(dbus.UInt32(serial), True)
        except Exception:  # the reader went away
            self.session.SelectionWriteDone(dbus.UInt32(serial), False)

    def key(self, sym, pressed):
        self.session.NotifyKeyboardKeysym(dbus.UInt32(sym), pressed)

    def keys(self, words):
        # Held for a moment as a hand holds them: the release comes as input of its own.
        for word in words:
            syms = [keysym(part) for part in word.split("+")]
            for sym in syms:
                self.key(sym, True)
            time.sleep(0.05)
            for sym in reversed(syms):
                self.key(sym, False)
            time.sleep(0.02)

    def type(self, text):
        for c in text:
            self.key(ord(c), True)
            self.key(ord(c), False)
            time.sleep(0.02)

    def rmove(self, dx, dy):
        self.session.NotifyPointerMotionRelative(float(dx), float(dy))

    def move(self, x, y):
        # Held at the screen's top-left corner, then on by the point's distance from it.
        self.rmove(-10000, -10000)
        time.sleep(0.02)
        self.rmove(x, y)

    def click(self, button, count):
        # As a hand clicks: the release a moment after the press, so that a program takes
        # them in as two inputs.
        for _ in range(count):
            self.session.NotifyPointerButton(BUTTONS[button], True)
            time.sleep(0.1)
            self.session.NotifyPointerButton(BUTTONS[button], False)
            time.sleep(0.05)

    def paste(self, mime):
        if self.owner:
            return self.own_text if mime in TEXT_TYPES else None
        if mime not in self.offered:
            return None
        # mutter takes one read at a time, and ends the last one a little after its data.
        for _ in range(100):
            try:
                fd = self.session.SelectionRead(mime).take()
                break
            except dbus.exceptions.DBusException as error:
                if error.get_dbus_name() != "org.freedesktop.DBus.Error.LimitsExceeded":
                    raise
                time.sleep(0.02)
        else:
            raise RuntimeError("the clipboard stayed busy")
        data = b""
        deadline = time.monotonic() + 5
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], 0.1)
                if not ready:
                    continue
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(fd)
        return data

    def copy(self, text):
        self.own_text = text.encode()
        # The formats as a plain list (the owner-changed signal gives them in a structure).
        mime_types = dbus.Array(TEXT_TYPES, signature="s")
        self.session.SetSelection(dbus.Dictionary({"mime-types": mime_types}, signature="sv"))

    def shot(self, path):
        # A screencast of its own for each picture: a new stream starts with the frame on the
        # screen now, where a stream already running sends frames only when something changes.
        cast = self.bus.get_object(SCREENCAST_NAME, "/org/gnome/Mutter/ScreenCast")
        display = self.bus.get_object("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig")
        monitors = display.GetCurrentState(dbus_interface="org.gnome.Mutter.DisplayConfig")[1]
        connector = str(monitors[0][0][0])
        session_path = cast.CreateSession(dbus.Dictionary({}, signature="sv"), dbus_interface=SCREENCAST_NAME)
        session = dbus.Interface(self.bus.get_object(SCREENCAST_NAME, session_path), SCREENCAST_NAME + ".Session")
        try:
            stream_path = session.RecordMonitor(connector, dbus.Dictionary({"cursor-mode": dbus.UInt32(0)}, signature="sv"))
            nodes = []
            self.bus.add_signal_receiver(lambda node: nodes.append(int(node)), "PipeWireStreamAdded",
                                         SCREENCAST_NAME + ".Stream", SCREENCAST_NAME, stream_path)
            session.Start()
            deadline = time.monotonic() + 10
            while not nodes and time.monotonic() < deadline:
                GLib.MainContext.default().iteration(False) or time.sleep(0.01)
            if not nodes:
                raise RuntimeError("no screencast stream")
            subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % nodes[0], "num-buffers=1", "!",
                            "videoconvert", "!", "pngenc", "!", "filesink", "location=" + path],
                           check=True, timeout=20, stdout=subprocess.DEVNULL)
        finally:
            session.Stop()

    def run(self, line):
        words = line.split(" ")
        verb, args = words[0], words[1:]
        if verb == "key":
            self.keys([w for w in args if w])
        elif verb == "type":
            self.type(line[len("type "):])
        elif verb == "move":
            self.move(int(args[0]), int(args[1]))
        elif verb == "rmove":
            self.rmove(int(args[0]), int(args[1]))
        elif verb == "click":
            self.click(int(args[0]), int(args[1]) if len(args) > 1 else 1)
        elif verb == "paste":
            data = self.paste(args[0])
            if data is None:
                return b"1\nnot offered"
            return b"0\n" + data
        elif verb == "targets":
            offered = TEXT_TYPES if self.owner else self.offered
            return b"0\n" + "\n".join(offered).encode()
        elif verb == "copy":
            self.copy(line[len("copy "):])
        elif verb == "shot":
            self.shot(line[len("shot "):])
        elif verb == "notifications":
            return ("0\n" + "\n".join(self.notifications.seen)).encode()
        else:
            return b"1\nunknown command"
        return b"0\n"


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    path = sys.argv[1]
    device = Input()
    device.notifications = Notifications(device.bus)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)

    def on_connection(_source, _condition):
        connection, _ = server.accept()
        with connection:
            line = b""
            while not line.endswith(b"\n"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                line += chunk
            try:
                # Signals that came meanwhile (the clipboard's owner) first.
                while GLib.MainContext.default().iteration(False):
                    pass
                answer = device.run(line.decode().rstrip("\n"))
            except Exception as error:  # reported to the caller, the session goes on
                answer = ("1\n" + str(error)).encode()
            connection.sendall(answer)
        return True

    GLib.io_add_watch(server.fileno(), GLib.IO_IN, on_connection)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
