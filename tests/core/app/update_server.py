#!/usr/bin/python3
# A loopback https server for the updater's tests: it serves the files of a folder with the test's
# own certificate and prints its port. Paths under /slow/ arrive in small pieces, paths under /stall/
# stop half way, /to-http/ redirects to plain http and /to-https/ to the same server.
import http.server
import os
import ssl
import sys
import time

folder, certificate, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/to-http/"):
            return self.redirect("http://127.0.0.1:%d/%s" % (port, path[len("/to-http/"):]))
        if path.startswith("/to-https/"):
            return self.redirect("https://127.0.0.1:%d/%s" % (port, path[len("/to-https/"):]))
        mode = ""
        for prefix in ("/slow/", "/stall/"):
            if path.startswith(prefix):
                mode, path = prefix, "/" + path[len(prefix):]
        file = os.path.join(folder, os.path.basename(path))
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as source:
            body = source.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "/slow/":
            step = max(1, len(body) // 12)
            for start in range(0, len(body), step):
                self.wfile.write(body[start:start + step])
                self.wfile.flush()
                time.sleep(0.15)
        elif mode == "/stall/":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(30)
        else:
            self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *arguments):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
print(port, flush=True)
server.serve_forever()
