"""Helpers of the Audit page and backup tests.

VendorServer is the vendor service on 127.0.0.1 as the application calls it: traces
posted one at a time to /api/v1/traces/submit (the trace object itself) or as a batch to
/api/v1/traces/batch-submit ({"traces": [...]}), deleted with DELETE /api/v1/traces/<id>,
and the account's audit package served by GET /api/v1/audit/report-package with its id in
the "x-report-id" header. Every request is recorded; anything else is answered 404.
"""

import json
import threading
import urllib.parse

import harness
import loopback

PACKAGE = b"PK\x03\x04 audit package bytes \x00\xff"
REPORT_ID = "rep_20261216_0001"


class VendorServer(loopback.LoopbackServer):
    def __init__(self):
        self.requests = []
        self.refusals = []  # statuses for the next trace uploads, before they are accepted
        self.lock = threading.Lock()
        server = self

        class Handler(loopback.Handler):
            def record(self, body):
                url = urllib.parse.urlsplit(self.path)
                with server.lock:
                    server.requests.append({
                        "method": self.command, "path": url.path,
                        "query": urllib.parse.parse_qs(url.query), "body": body,
                        "auth": self.headers.get("Authorization", ""),
                        "type": self.headers.get("Content-Type", "")})
                return url.path

            def reply(self, status, payload=b"{}", headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                raw = self.rfile.read(length)
                path = self.record(json.loads(raw) if raw else None)
                if path in ("/api/v1/traces/submit", "/api/v1/traces/batch-submit"):
                    with server.lock:
                        refusal = server.refusals.pop(0) if server.refusals else None
                    if refusal:
                        self.reply(refusal, b'{"error":{"message":"slow down"}}')
                        return
                    self.reply(200, b'{"accepted":true}', [("Content-Type", "application/json")])
                else:
                    self.reply(404, b'{"error":{"message":"not found"}}')

            def do_DELETE(self):
                path = self.record(None)
                self.reply(204 if path.startswith("/api/v1/traces/") else 404, b"")

            def do_GET(self):
                path = self.record(None)
                if path == "/api/v1/audit/report-package":
                    if not self.headers.get("Authorization", "").startswith("Bearer "):
                        self.reply(401, b'{"error":{"message":"sign in first"}}')
                        return
                    self.reply(200, PACKAGE, [("Content-Type", "application/zip"),
                                              ("x-report-id", REPORT_ID)])
                else:
                    self.reply(404, b'{"error":{"message":"not found"}}')

        super().__init__(Handler)

    def refuse_next(self, status):
        with self.lock:
            self.refusals.append(status)

    def trace_requests(self):
        """The requests that reached the trace paths, in order."""
        with self.lock:
            return [r for r in self.requests if r["path"].startswith("/api/v1/traces")]

    def to(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]


def set_server_url(app, origin):
    """The service's server URL, entered on the Model Settings page."""
    app.go("models")
    harness.open_fold(app, "#s-card")
    app.type("#s-gateway", origin)
    app.click("#s-save")
    app.wait_for(lambda d: app.call("settings_get_all")["gateway_url"] == origin)


def ask(app, server, question, pieces=("The debmake command creates the template files [1].",)):
    """Asks in Chat and waits until the answer with its trace is there."""
    app.go("chat")
    before = len(app.find_all('.msg.assistant[data-trace-id^="tr_"]'))
    server.stream(list(pieces))
    server.release_all()
    app.type("#question", question)
    app.click("#send")
    app.wait_for(lambda d: len(app.find_all('.msg.assistant[data-trace-id^="tr_"]')) > before)


def trace_rows(app):
    return app.find_all("#trace-viewport .trace-row")


def open_audit(app, rows):
    """Opens the Audit page and waits until it lists `rows` traces."""
    app.go("audit")
    app.wait_for(lambda d: len(trace_rows(app)) == rows,
                 message=f"the Audit page never listed {rows} traces")


def meta(app):
    return harness.text(app.find("#audit-meta"))
