#!/usr/bin/python3
# A stand-in engine for the supervisor's tests: it keeps the start contract (--host/--port, the
# bearer token from VANTREL_STUDIO_TOKEN) and misbehaves on request through FAKE_ENGINE_* variables,
# which reach it through the inherited environment.
import http.server
import json
import os
import signal
import sys
import time

arguments = sys.argv[1:]
port = int(arguments[arguments.index("--port") + 1]) if "--port" in arguments else int(os.environ["VANTREL_STUDIO_PORT"])
token = os.environ.get("VANTREL_STUDIO_TOKEN", "")

if os.environ.get("FAKE_ENGINE_RECORD"):
    seen = {"argv": sys.argv, "env": dict(os.environ), "cwd": os.getcwd(),
            "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd")),
            "links": [os.readlink("/proc/self/fd/%d" % fd) for fd in range(3)],
            "pgid": os.getpgid(0), "pid": os.getpid()}
    with open(os.environ["FAKE_ENGINE_RECORD"], "w") as out:
        json.dump(seen, out)

if os.environ.get("FAKE_ENGINE_IGNORE_TERM") == "1":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
print("fake engine on port %d" % port, flush=True)
time.sleep(float(os.environ.get("FAKE_ENGINE_DELAY", "0")))

health = os.environ.get("FAKE_ENGINE_HEALTH",
    '{"storage_mode": "local", "version": "9.9.9", "llm": {"backend": "auto", "active": "claude", "kind": "cli"}}')
status = int(os.environ.get("FAKE_ENGINE_STATUS", "200"))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.headers.get("Authorization") != "Bearer " + token:
            self.answer(401, b'{"error": "unauthorized"}')
        elif self.path == "/health":
            self.answer(status, health.encode())
        elif self.path == "/v1/llm/providers":
            self.answer(200, b'[{"name": "Claude Code", "id": "claude", "status": "ready", "active": true, "connected": true}]')
        else:
            self.answer(404, b'{"error": "not found"}')

    def answer(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
