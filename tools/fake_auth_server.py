#!/usr/bin/env python3
"""A tiny authentication server for screenshots: answers POST /register with plain
(unencrypted) activation content. A request identifier containing "slow" is answered
after 20 seconds, so the activation pop-up can be photographed. Prints its port."""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACCOUNTS = {
    "slow": ("mobileotp", "otpauth://totp/Corvane:alice?secret=JBSWY3DPEHPK3PXP"),
    "alice": ("mobileotp", "otpauth://totp/Corvane:alice?secret=JBSWY3DPEHPK3PXP"),
    "again": ("mobileotp", "otpauth://totp/Corvane:alice?secret=GEZDGNBVGY3TQOJQ"),
}


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        request = json.loads(self.rfile.read(length) or b"{}")
        req_id = request.get("reqID", "")
        key = next((k for k in ACCOUNTS if k in req_id), "alice")
        if key == "slow":
            time.sleep(20)
        kind, otp = ACCOUNTS[key]
        body = json.dumps({kind: {"otp": otp, "tokenUID": "token-" + key}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
