#!/usr/bin/env python3
"""A small stand-in for an organisation's authentication server, on 127.0.0.1.

It enrols accounts from activation links, lists login requests to push accounts, checks
every answer the way a real server does (HMAC, code, member order, "Connection: close",
device time) and withdraws tokens on request. Prints its port on the first line of
standard output.

    tools/fake_auth_server.py [--port N] [--clock-offset SECONDS] [--date normal|none|bad]

    --clock-offset  the server's clock runs this many seconds ahead of the real one (negative:
                    behind): its replies' "Date", the login requests' time and the codes it
                    accepts all follow it, as a server with a wrong clock would
    --date          "none": replies carry no "Date"; "bad": a "Date" that is no HTTP date

Activation links (paste into the program's add dialog; no key, so the content is plain):
    mavticket://push-0000-4000-8000-000000000000?address=http://127.0.0.1:N&pinLen=6
        a push account ("push" anywhere in the request identifier)
    mavticket://alice-0000-4000-8000-000000000000?address=http://127.0.0.1:N&pinLen=6
        a code account ("alice", "again" and "slow" as before: "slow" answers after 20 s)

Commands on standard input, one per line:
    login [text]     a login request for every enrolled push token (text: what the user sees)
    drop             every waiting login request vanishes
    withdraw TOKEN   the server no longer knows TOKEN ("withdraw all" for every token)
    fail / heal      polls answer 500 {"message": ...} / answer normally again
    slow N / fast    answers are taken after N seconds / at once
    clock N          the server's clock runs N seconds ahead of the real one from now on (negative: behind)
    date MODE        replies' "Date": normal, none or bad
    burst N [S]      N login requests for every push token one after another, as someone who has the
                     password would send them: each waits S seconds (default 15) unless answered,
                     vanishes, and the next comes 4 s later
    list             enrolled tokens and waiting requests
"""
import argparse
import base64
import email.utils
import hashlib
import hmac
import json
import re
import secrets
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SECRET = "JBSWY3DPEHPK3PXP"
ACCOUNTS = {
    "slow": ("mobileotp", "otpauth://totp/Corvane:alice?secret=JBSWY3DPEHPK3PXP"),
    "alice": ("mobileotp", "otpauth://totp/Corvane:alice?secret=JBSWY3DPEHPK3PXP"),
    "again": ("mobileotp", "otpauth://totp/Corvane:alice?secret=GEZDGNBVGY3TQOJQ"),
}
DEVICE_TIME = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}[+-]\d{2}:\d{2}")

lock = threading.Lock()
push_tokens = {}  # tokenUID -> {"authkey", "secret"}
logins = []       # {"tokenUID", "sessionID", "metadata", "time"}
withdrawn = []
failing = False
answer_delay = 0
clock_offset = 0.0  # the server's clock against the real one, in seconds
date_mode = "normal"


def server_now():
    return time.time() + clock_offset


def say(text):
    print(text, file=sys.stderr, flush=True)


def totp(secret, at, period=30, digits=6):
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    mac = hmac.new(key, struct.pack(">Q", int(at) // period), hashlib.sha1).digest()
    off = mac[-1] & 0x0F
    code = (struct.unpack(">I", mac[off:off + 4])[0] & 0x7FFFFFFF) % (10 ** digits)
    return str(code).zfill(digits)


def check_answer(body, headers):
    """The server's verdict on one /acceptToken body: a list of faults, empty when it verifies."""
    faults = []
    try:
        answer = json.loads(body)
    except ValueError:
        return None, ["the body is not JSON"]
    if not isinstance(answer, dict):
        return None, ["the body is not an object"]
    accepted = answer.get("accepted")
    want = (["tokenUID", "accepted", "valueotp", "sessionID", "hmac", "deviceTime"] if accepted is True
            else ["tokenUID", "accepted", "sessionID", "hmac"])
    if list(answer.keys()) != want:
        faults.append("members %s, expected %s" % (list(answer.keys()), want))
    if headers.get("Connection", "").lower() != "close":
        faults.append('no "Connection: close"')
    if headers.get("Content-Type") != "application/json":
        faults.append("Content-Type is not application/json")
    token, session = answer.get("tokenUID", ""), answer.get("sessionID", "")
    with lock:
        keys = push_tokens.get(token)
        known = any(l["tokenUID"] == token and l["sessionID"] == session for l in logins)
    if keys is None:
        return answer, faults + ["unknown token %r" % token]
    if not known:
        faults.append("no waiting request %r for this token" % session)
    if accepted is True:
        message = "%s:%s:true:%s" % (token, session, answer.get("valueotp", ""))
        now = server_now()
        if answer.get("valueotp") not in [totp(keys["secret"], now + d) for d in (-30, 0, 30)]:
            faults.append("the code is not the current one")
        if not DEVICE_TIME.fullmatch(str(answer.get("deviceTime", ""))):
            faults.append("deviceTime %r is not YYYY-MM-DD hh:mm:ss,mmm+hh:mm" % answer.get("deviceTime"))
    else:
        message = "%s:%s:false" % (token, session)
    expected = base64.b64encode(hmac.new(keys["authkey"].encode(), message.encode(), hashlib.sha256).digest()).decode()
    if answer.get("hmac") != expected:
        faults.append("the signature does not verify")
    return answer, faults


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # polls may keep their connection

    def send_response(self, code, message=None):
        # The library would stamp the real time; this server's "Date" follows its own clock.
        self.log_request(code)
        self.send_response_only(code, message)
        self.send_header("Server", self.version_string())
        if date_mode == "normal":
            self.send_header("Date", email.utils.formatdate(server_now(), usegmt=True))
        elif date_mode == "bad":
            self.send_header("Date", "yesterday at noon")

    def reply(self, status, obj):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        try:
            request = json.loads(raw or b"{}")
        except ValueError:
            request = {}
        if self.path == "/register":
            return self.register(request)
        if self.path == "/updateTokens":
            if failing:
                return self.reply(500, {"message": "the token store is unavailable"})
            tokens = request.get("availableTokens", [])
            with lock:
                listed = [l for l in logins if l["tokenUID"] in tokens]
            return self.reply(200, {"availableTokens": listed})
        if self.path == "/acceptToken":
            time.sleep(answer_delay)
            answer, faults = check_answer(raw, self.headers)
            self.close_connection = True
            if faults:
                say("answer REJECTED: " + "; ".join(faults))
                return self.reply(500, {"message": "the answer did not verify"})
            with lock:
                logins[:] = [l for l in logins if l["sessionID"] != answer["sessionID"]]
            say("answer verified: login %s %s" % (answer["sessionID"], "CONFIRMED" if answer["accepted"] else "DECLINED"))
            return self.reply(200, {})
        if self.path == "/getRemovedTokens":
            with lock:
                gone = [{"tokenUID": t} for t in withdrawn]
            return self.reply(200, {"tokens": gone})
        self.reply(404, {"message": "no such exchange"})

    def register(self, request):
        req_id = request.get("reqID", "")
        if "push" in req_id:
            token = "push-" + secrets.token_hex(4)
            authkey = secrets.token_urlsafe(24)
            with lock:
                push_tokens[token] = {"authkey": authkey, "secret": SECRET}
            say("enrolled push token %s" % token)
            content = {"otp": "otpauth://totp/Corvane:alice?secret=%s&period=30" % SECRET,
                       "tokenUID": token, "authkey": authkey}
            return self.reply(200, {"mobileauth": content})
        key = next((k for k in ACCOUNTS if k in req_id), "alice")
        if key == "slow":
            time.sleep(20)
        kind, otp = ACCOUNTS[key]
        self.reply(200, {kind: {"otp": otp, "tokenUID": "token-" + key}})

    def log_message(self, *args):
        pass


counter = 0


def queue_logins(text):
    """A login request for every enrolled push token; called with the lock held."""
    global counter
    for token in push_tokens:
        counter += 1
        logins.append({"tokenUID": token, "sessionID": "session-%d" % counter,
                       "metadata": text or "Browser login from 192.0.2.10", "time": int(server_now())})


def burst(count, every):
    for i in range(count):
        with lock:
            queue_logins("Browser login from 203.0.113.5 (request %d of %d)" % (i + 1, count))
        say("burst: request %d of %d waits %g s" % (i + 1, count, every))
        time.sleep(every)
        with lock:
            waiting = len(logins)
            logins.clear()
        if waiting:
            say("burst: request %d of %d vanished unanswered" % (i + 1, count))
        if i + 1 < count:
            time.sleep(4)  # a poll or two sees it gone before the next one comes


def commands():
    global failing, answer_delay, clock_offset, date_mode
    for line in sys.stdin:
        words = line.split(maxsplit=1)
        if not words:
            continue
        cmd, rest = words[0], (words[1].strip() if len(words) > 1 else "")
        with lock:
            if cmd == "login":
                queue_logins(rest)
                say("%d login request(s) waiting" % len(logins))
            elif cmd == "clock":
                try:
                    clock_offset = float(rest or "0")
                except ValueError:
                    say("clock takes a number of seconds")
                    continue
                say("the server's clock runs %+g s from the real one" % clock_offset)
            elif cmd == "date":
                if rest not in ("normal", "none", "bad"):
                    say("date takes normal, none or bad")
                    continue
                date_mode = rest
                say("replies' Date: %s" % date_mode)
            elif cmd == "burst":
                parts = rest.split()
                try:
                    count = int(parts[0]) if parts else 4
                    every = float(parts[1]) if len(parts) > 1 else 15.0
                except ValueError:
                    say("burst takes a count and a number of seconds")
                    continue
                threading.Thread(target=burst, args=(count, every), daemon=True).start()
            elif cmd == "drop":
                logins.clear()
                say("no login request waits")
            elif cmd == "withdraw":
                withdrawn.extend(list(push_tokens) if rest == "all" else [rest])
                say("withdrawn: %s" % withdrawn)
            elif cmd == "fail":
                failing = True
                say("polls now fail")
            elif cmd == "heal":
                failing = False
                say("polls answer again")
            elif cmd == "slow":
                answer_delay = float(rest or "5")
                say("answers are taken after %g s" % answer_delay)
            elif cmd == "fast":
                answer_delay = 0
                say("answers are taken at once")
            elif cmd == "list":
                say("push tokens: %s" % list(push_tokens))
                say("waiting: %s" % [l["sessionID"] for l in logins])
            else:
                say("commands: login [text] | drop | withdraw TOKEN|all | fail | heal | slow N | fast | clock N | "
                    "date normal|none|bad | burst N [S] | list")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--clock-offset", type=float, default=0.0,
                        help="seconds the server's clock runs ahead of the real one (negative: behind)")
    parser.add_argument("--date", choices=("normal", "none", "bad"), default="normal",
                        help="what the replies' Date header carries")
    args = parser.parse_args()
    global clock_offset, date_mode
    clock_offset, date_mode = args.clock_offset, args.date
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
