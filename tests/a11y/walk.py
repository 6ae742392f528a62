#!/usr/bin/python3
"""Walks the program's pages as a screen reader meets them, with the keyboard alone.

    walk.py PROGRAM AUTH_SERVER FAKETIME_LIBRARY

Needs an X display and a private session bus (run.sh gives both). Starts the accessibility
bus, a stand-in authentication server (AUTH_SERVER, tools/fake_auth_server.py) and the program
with accessibility on; drives it with xdotool and reads it over AT-SPI: roles, names,
descriptions, where the keyboard is, and the events a reader acts on. The program's clocks run
through libfaketime (FAKETIME_LIBRARY, preloaded into the program only), so that its waits of
half a minute pass in a few seconds. Exits 1 on the first check that fails, after printing what
it saw.
"""
import base64
import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

PROGRAM, SERVER, FAKETIME = sys.argv[1], sys.argv[2], sys.argv[3]
WORK = tempfile.mkdtemp(prefix="corvane-a11y-")
CHILDREN = []


def cleanup():
    for p in reversed(CHILDREN):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    shutil.rmtree(WORK, ignore_errors=True)


def fail(message):
    print("FAIL: " + message, flush=True)
    print("recent events:", flush=True)
    for e in EVENTS[-25:]:
        print("   ", e, flush=True)
    cleanup()
    sys.exit(1)


def start_accessibility_bus():
    # The accessibility bus first, so that the program's bridge and our reader meet on it.
    CHILDREN.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]))
    for _ in range(100):
        # Asked without activating it: the one started here must be the one that answers.
        probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               capture_output=True, text=True)
        if "boolean true" in probe.stdout:
            return
        time.sleep(0.1)
    fail("the accessibility bus did not start")


EVENTS = []
start_accessibility_bus()
import pyatspi  # noqa: E402  (needs the bus above)
from gi.repository import GLib  # noqa: E402


def on_event(event):
    try:
        source = event.source
        EVENTS.append((event.type, source.getRoleName(), source.name, event.detail1, source.description))
    except Exception:  # an object gone meanwhile
        pass


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused", "object:property-change:accessible-name",
                                       "object:property-change:accessible-description")


def pump(seconds=0.05):
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.time() >= end:
            return
        time.sleep(0.02)


def wait_for(what, check, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        pump(0.1)
        value = check()
        if value:
            return value
    fail("waited in vain for " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == program.pid:
                return app
        except Exception:  # gone meanwhile
            pass
    return None


def frame():
    app = application()
    return app.getChildAtIndex(0) if app is not None and app.childCount > 0 else None


def walk(node, depth=0):
    """Every object below node that is showing."""
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            yield from walk(child, depth + 1)


def find(role, name=None, within=None, starts_with=None):
    for node in walk(within or frame()):
        if node.getRoleName() == role and (name is None or node.name == name):
            if starts_with is None or node.name.startswith(starts_with):
                return node
    return None


def focused():
    for node in walk(frame()):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def expect_focus(role, name=None, timeout=10.0, starts=None):
    def check():
        node = focused()
        if node is None or node.getRoleName() != role:
            return None
        if name is not None and node.name != name:
            return None
        if starts is not None and not node.name.startswith(starts):
            return None
        return node
    return wait_for("the keyboard on %s %r" % (role, name or starts), check, timeout)


def expect(condition, message):
    if not condition:
        fail(message)


def only_dialog_readable():
    """While a pop-up is open the frame shows it alone: the page behind is out of reach."""
    top = frame()
    return top.childCount == 1 and top.getChildAtIndex(0).getRoleName() in ("dialog", "alert")


def focus_events_since(mark):
    return [e for e in EVENTS[mark:] if e[0] == "object:state-changed:focused" and e[3] == 1]


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)
    pump(0.3)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    pump(0.3)


def tab_to(role, name=None, most=12, starts=None):
    for _ in range(most):
        node = focused()
        if node is not None and node.getRoleName() == role and (name is None or node.name == name):
            if starts is None or node.name.startswith(starts):
                return node
        key("Tab")
    fail("Tab never reached %s %r" % (role, name or starts))


def totp(secret, at, period=30, digits=6):
    key_bytes = base64.b32decode(secret)
    mac = hmac.new(key_bytes, struct.pack(">Q", at // period), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % 10 ** digits).zfill(digits)


def spoken(code):
    return " ".join(code)


class Clock:
    """The program's clocks: real time while the walk reads the pages, FAST times faster through
    a wait of half a minute. The rate is read from a file that the walk replaces while the program
    runs; the program's time never goes back (FAKETIME_XRESET), so it is never behind the real one
    and it keeps whatever lead the fast stretches gave it."""
    FAST = 10
    # Within this many seconds the program reads a new rate: the file is read at most a second
    # after it changed, and the clock is read at least each second (the pages' tickers).
    PICKUP = 2.0

    def __init__(self, path):
        self.path = path
        self.factor, self.since = 1, 0.0
        self.rate(1)

    def environment(self):
        return {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": self.path, "FAKETIME_CACHE_DURATION": "1",
                "FAKETIME_XRESET": "1"}

    def rate(self, factor):
        # Replaced whole, so the program never reads a half-written rate.
        with open(self.path + ".new", "w") as f:
            f.write("+0 x%d\n" % factor)
        os.rename(self.path + ".new", self.path)
        self.factor, self.since = factor, time.time()

    def at_least(self, real):
        """The least the program's time can be at the real time `real`, while the rate set last is
        in force: it ran as the real time before, and takes the new rate within PICKUP seconds."""
        return real + (self.factor - 1) * max(0.0, real - self.since - self.PICKUP)


# ---- the program and its server ----
server = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
CHILDREN.append(server)
ADDRESS = "http://127.0.0.1:" + server.stdout.readline().strip()


def tell_server(line):
    server.stdin.write(line + "\n")
    server.stdin.flush()


clock = Clock(os.path.join(WORK, "faketime"))
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(WORK, "config"), XDG_RUNTIME_DIR=os.path.join(WORK, "runtime"),
           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", **clock.environment())
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
# A copy under a name of this run's own: the one-instance rule counts processes by file name,
# and other tests may be running the program meanwhile.
COPY = os.path.join(WORK, "cva11y-%d" % os.getpid())
shutil.copy(PROGRAM, COPY)
program = subprocess.Popen([COPY], env=env, stderr=subprocess.DEVNULL)
CHILDREN.append(program)
wait_for("the window", lambda: frame(), 20)
window = subprocess.run(["xdotool", "search", "--sync", "--pid", str(program.pid), "--name", "Corvane 2FA Desktop"],
                        capture_output=True, text=True).stdout.split()
subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
pump(0.5)

# ---- the top level ----
top = frame()
expect(top.getRoleName() == "frame", "the top level is a %s" % top.getRoleName())
expect(top.name == "Corvane 2FA Desktop", "the frame is named %r" % top.name)

# ---- PIN setup: named fields, the mismatch as the field's description ----
first = expect_focus("password text", "PIN-код")
repeat = find("password text", "Повторите PIN-код")
expect(repeat is not None, "no field named Повторите PIN-код")
type_text("123456")
key("Tab")
expect_focus("password text", "Повторите PIN-код")
type_text("123457")
wait_for("the mismatch as the repeat field's description", lambda: focused().description == "PIN-коды не совпадают")
key("BackSpace")
type_text("6")
wait_for("the mismatch gone", lambda: focused().description != "PIN-коды не совпадают")
key("Return")

# ---- no accounts: the heading (without its Markdown) has the keyboard, Tab goes on to Add ----
heading = expect_focus("label", "У вас ещё нет аккаунтов")
expect(heading.description.startswith("Добавьте ваш первый аккаунт"), "the heading's hint: %r" % heading.description)
key("Tab")
expect_focus("push button", "Добавить")
expect(all("#" not in (n.name or "") for n in walk(frame())), "a name still carries Markdown")

# ---- the add dialog, its error alert, and an account added ----
key("Return")
dialog = wait_for("the add dialog", lambda: find("dialog", "Строка добавления:"))
expect(only_dialog_readable(), "the page behind the add dialog is still readable")
expect_focus("password text", "Строка добавления:")
key("Tab")
expect_focus("push button", "Добавить")
key("Return")
alert = wait_for("the error alert", lambda: find("alert", "Ошибка заполнения"))
expect(alert.description == "Поле не заполнено" or alert.description != "", "the alert has no message")
key("Escape")
expect_focus("push button", "Добавить")
key("shift+Tab")
link_field = expect_focus("password text", "Строка добавления:")
typed_link = "mavticket://alice-0000-4000-8000-000000000000?address=%s&pinLen=6" % ADDRESS
type_text(typed_link)
# The link field reads as a PIN field does: its length, never its characters.
link_text = wait_for("the typed link", lambda: (lambda t: t if t.characterCount == len(typed_link) else None)(
    link_field.queryText()))
expect(not set(link_text.getText(0, -1)) & set(typed_link), "the link field reads out its text")
key("Tab")
key("Return")

# ---- the main page: the first card has the keyboard, named by account and code ----
now = int(time.time())
card = expect_focus("list item", starts="Corvane (alice), код ", timeout=20)
codes = {spoken(totp("JBSWY3DPEHPK3PXP", t)) for t in (now - 2, now, now + 2)}
expect(any(card.name.endswith(c) for c in codes), "the card says %r, not its code" % card.name)
expect(card.parent.getRoleName() == "list" and card.parent.name == "Аккаунты", "the card is not an item of the list")
buttons = [card.getChildAtIndex(i).name for i in range(card.childCount)]
expect(buttons == ["Копировать код: Corvane (alice)", "Удалить: Corvane (alice)"], "the card's buttons: %r" % buttons)

# Enter copies; the reader hears so.
mark = len(EVENTS)
key("Return")
wait_for("\"copied\" told", lambda: any(e[0] == "object:property-change:accessible-description" and e[4] == "Код скопирован"
                                        for e in EVENTS[mark:]))

# Tab goes into the card's buttons; Delete asks in a dialog with the keyboard on No.
key("Tab")
expect_focus("push button", "Копировать код: Corvane (alice)")
mark = len(EVENTS)
key("Return")
wait_for("\"copied\" told by the button", lambda: any(
    e[0] == "object:property-change:accessible-description" and e[1] == "push button" and e[4] == "Код скопирован"
    for e in EVENTS[mark:]))
key("Delete")
question = wait_for("the delete question", lambda: find("dialog", "Удалить токен безвозвратно?"))
expect(question.getState().contains(pyatspi.STATE_MODAL), "the question is not modal")
expect(question.description.startswith("Для восстановления"), "the question's message: %r" % question.description)
expect(only_dialog_readable(), "the page behind the question is still readable")
expect_focus("push button", "Нет")
key("Escape")
expect_focus("push button", "Копировать код: Corvane (alice)")
expect(not only_dialog_readable(), "the page stays hidden after the question")

# ---- a push account, and a login request that announces itself ----
tab_to("push button", "Добавить аккаунт")
key("Return")
wait_for("the add dialog", lambda: find("dialog", "Строка добавления:"))
type_text("mavticket://push-0000-4000-8000-000000000000?address=%s&pinLen=6" % ADDRESS)
key("Tab")
mark = len(EVENTS)
key("Return")
# Same issuer and name as the first: the duplicate question, the keyboard on the answer that
# loses nothing, moved there once.
wait_for("the duplicate question", lambda: find("dialog", starts_with="Перезаписать или продублировать"), 20)
expect_focus("push button", "Дублировать")
expect(not any(e[2] == "Перезаписать" for e in focus_events_since(mark)), "the keyboard passed Overwrite on its way")
key("Return")
wait_for("the push card", lambda: find("list item", None) and any(
    n.getRoleName() == "list item" and n.name.startswith("Corvane (") and "код" not in n.name for n in walk(frame())), 20)
mark = len(EVENTS)
tell_server("login Firefox on Linux, 192.0.2.10")
login = wait_for("the login request", lambda: find("dialog", "Запрос на вход"), 20)
expect("Firefox on Linux" in login.description, "the request's details are not read: %r" % login.description)
wait_for("the keyboard on the request", lambda: any(e[1] == "dialog" and e[2] == "Запрос на вход" for e in focus_events_since(mark)))
tab_to("push button", "Отклонить вход")
key("Return")
wait_for("the answer's result", lambda: find("dialog", "Отклонено"), 20)
wait_for("the result closing", lambda: find("dialog", "Отклонено") is None, 20)

# ---- arrows walk the list ----
tab_to("list item", starts="Corvane (")
key("Home")
expect_focus("list item", starts="Corvane (alice), код ")
key("Down")
expect_focus("list item", starts="Corvane (")
key("Up")
expect_focus("list item", starts="Corvane (alice), код ")

# ---- the error page: a server that cannot be reached; the message has the keyboard ----
tab_to("push button", "Добавить аккаунт")
key("Return")
wait_for("the add dialog", lambda: find("dialog", "Строка добавления:"))
type_text("mavticket://alice-0000-4000-8000-000000000000?address=http://127.0.0.1:9&pinLen=6")
key("Tab")
key("Return")
message = expect_focus("label", "Не удалось активировать аккаунт!", timeout=30)
expect(message.description != "", "the error's detail is not read")
expect(find("label", "Ошибка") is not None, "the error page's heading is not read as plain words")
tab_to("push button", "Назад")
key("Return")
expect_focus("list item", starts="Corvane (alice), код ", timeout=20)

# ---- the period page through the settings menu, then the lock after 30 s unused ----
tab_to("push button", "Настройки")
key("Return")
pump(0.8)  # the menu opens as a window of its own
key("Down")
key("Down")
key("Return")
expect_focus("label", starts="Выберете удобный")
key("Tab")
combo = expect_focus("combo box", "Выбор периода блокировки")
expect(combo.description.startswith("Выберете удобный"), "the choice has no description")
key("alt+Down")
pump(0.5)
key("Home")
key("Return")
pump(0.5)
tab_to("push button", "Назад")
key("Return")
card = expect_focus("list item", starts="Corvane (alice), код ")
# From here the program's clock runs ahead of the real one: the stand-in server stamps no more
# "Date", so that its replies never tell of a wrong clock (the offset it gave so far stays).
tell_server("date none")
mark, focused_at = len(EVENTS), time.time()
clock.rate(Clock.FAST)
# The lock comes after the last look that still found the card with the keyboard.
lock, unlocked_at = None, focused_at
end = time.time() + 45
while lock is None:
    if time.time() > end:
        fail("waited in vain for the lock")
    looked_at = time.time()
    pump(0.1)
    node = focused()
    if node is not None and node.getRoleName() == "list item" and node.name.startswith("Corvane (alice), код "):
        unlocked_at = looked_at
    elif node is not None and node.getRoleName() == "password text" and node.name == "PIN-код":
        lock = node
locked_at = clock.at_least(unlocked_at)
clock.rate(1)
expect(lock.description == "Приложение заблокировано: истёк период блокировки", "the lock is not told: %r" % lock.description)
# While it waited, the focused card alone told of its new code (when a code step passed in
# that time, with a second's room at both ends for the list's one-second refresh).
named = [e for e in EVENTS[mark:] if e[0] == "object:property-change:accessible-name"]
items = [e for e in named if e[1] == "list item"]
codes = [e for e in named if e[1] == "label" and e[2].replace(" ", "").isdigit()]
expect(all(e[2].startswith("Corvane (alice), код ") for e in items) and not codes,
       "names changed elsewhere than on the focused card: %r" % (items + codes))
if int((locked_at - 1) // 30) > int((focused_at + 2) // 30):
    expect(any(e[1] == "list item" for e in named), "the focused card told nothing of its new code")

# ---- wrong PINs: an alert, then the wait told at its start and end ----
for attempt in range(3):
    expect_focus("password text", "PIN-код")
    key("ctrl+a")
    type_text("000000")
    key("Return")
    if attempt < 2:
        alert = wait_for("the wrong-PIN alert", lambda: find("alert", "Неверный PIN-код"), 20)
        expect_focus("push button", "OK")
        key("Return")
mark = len(EVENTS)
status = expect_focus("label", starts="Пароль был введен неверно", timeout=20)
pump(3)
expect(not any(e[0] == "object:property-change:accessible-name" and e[1] == "label" for e in EVENTS[mark:]),
       "the countdown is read out every second")
clock.rate(Clock.FAST)
field = expect_focus("password text", "PIN-код", timeout=40)
clock.rate(1)
expect(field.description == "Можно снова ввести PIN-код", "the wait's end is not told: %r" % field.description)
key("ctrl+a")
type_text("123456")
key("Return")
expect_focus("list item", starts="Corvane (alice), код ", timeout=20)

# ---- English: the same names in the other language ----
tab_to("push button", "Настройки")
key("Return")
pump(0.5)
key("Up")
key("Return")
expect_focus("label", starts="Выберите язык")
key("Tab")
expect_focus("combo box", "Выбор языка")
key("alt+Down")
pump(0.5)
key("End")
key("Return")
tab_to("push button", "Сохранить")
key("Return")
card = expect_focus("list item", starts="Corvane (alice), code ", timeout=20)
expect(card.parent.name == "Accounts", "the list's English name: %r" % card.parent.name)
names = [card.getChildAtIndex(i).name for i in range(card.childCount)]
expect(names == ["Copy code: Corvane (alice)", "Delete: Corvane (alice)"], "English button names: %r" % names)
key("Delete")
wait_for("the English question", lambda: find("dialog", "Delete token permanently?"))
expect_focus("push button", "No")
key("Escape")

print("a11y walk: every check passed", flush=True)
cleanup()
