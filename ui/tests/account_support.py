"""The vendor's service on 127.0.0.1 for the account and preferences tests, and a profile
whose desktop opener is a recorder.

VendorServer speaks the gateway's wire format under /api/v1/ (client configuration, ping,
session exchange, e-mail sign-in and key issue, registration, profile, verification and
reset e-mails, access keys, account deletion, crash reports) and, under /idp, an OpenID
Connect identity center with the device authorisation grant (RFC 8628, with PKCE): the
token endpoint answers "authorization_pending" until the test approves the sign-in. Every
request is recorded with its method, path, headers and body.

RecordingProfile puts an "xdg-open" of its own first on PATH: it writes each target it is
handed to a file instead of opening a browser or a file manager.
"""

import base64
import json
import os
import threading
import time
import urllib.parse

import harness
import loopback

DEVICE_CODE = "device-code-7f3a"
USER_CODE = "WDJB-MJHT"
IDENTITY_EMAIL = "ada@example.org"
EMAIL = "grace@example.org"
PASSWORD = "correct horse battery"
DEVICE_KEY = "tsl_dev_4bd1c0ffee"
LOGIN_KEY = "tsl_eml_9a8b7c6d5e"
ROTATED_KEY = "tsl_rot_1122334455"
REGISTER_KEY = "tsl_reg_5566778899"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def identity_token(email, lifetime=3600):
    """An access token of the identity center: three segments, claims in the middle."""
    claims = {"sub": "user-ada", "email": email, "exp": int(time.time()) + lifetime}
    return ".".join([b64url(b'{"alg":"RS256","typ":"JWT"}'), b64url(json.dumps(claims).encode()),
                     b64url(b"signature")])


class VendorServer(loopback.LoopbackServer):
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.approved = False
        # Polls answered "authorization_pending" before the code counts as confirmed by itself,
        # as a person confirms it between two polls however slowly the test runs; None waits
        # for approve().
        self.pending_polls = None
        self.session_refusal = None  # (status, code, message) while the gateway refuses
        self.keys = [
            {"id": "k1", "prefix": "tsl_eml", "label": "tessaloom-desktop",
             "createdAt": "2026-11-02T09:30:00Z"},
            {"id": "k2", "prefix": "tsl_old", "label": "laptop", "createdAt": "2026-06-14T17:05:00Z"},
        ]
        # Bearer tokens the service accepts, and the account each belongs to.
        self.bearers = {}
        self.deleted = False
        server = self

        class Handler(loopback.Handler):
            protocol_version = "HTTP/1.1"

            def body(self):
                length = int(self.headers.get("Content-Length", "0"))
                return self.rfile.read(length) if length else b""

            def reply(self, status, obj=None):
                payload = b"" if obj is None else json.dumps(obj).encode()
                self.send_response(status)
                if obj is not None:
                    self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def record(self, raw):
                content = self.headers.get("Content-Type", "")
                if "x-www-form-urlencoded" in content:
                    parsed = dict(urllib.parse.parse_qsl(raw.decode()))
                else:
                    try:
                        parsed = json.loads(raw) if raw else None
                    except ValueError:
                        parsed = raw.decode(errors="replace")
                entry = {"method": self.command, "path": self.path, "body": parsed, "raw": raw,
                         "auth": self.headers.get("Authorization", ""),
                         "product": self.headers.get("X-Tessaloom-Product", ""),
                         "at": time.monotonic()}
                with server.lock:
                    server.requests.append(entry)
                return entry

            def do_GET(self):
                self.route(self.record(b""))

            def do_POST(self):
                self.route(self.record(self.body()))

            def do_DELETE(self):
                self.route(self.record(self.body()))

            def route(self, req):
                status, obj = server.answer(req)
                self.reply(status, obj)

        super().__init__(Handler)

    @property
    def issuer(self):
        return self.origin + "/idp"

    @property
    def verification_uri(self):
        return self.issuer + "/device"

    @property
    def verification_uri_complete(self):
        return f"{self.verification_uri}?user_code={USER_CODE}"

    # ---- what the service answers ----

    def account_of(self, req):
        auth = req["auth"]
        with self.lock:
            return self.bearers.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None

    def answer(self, req):
        path, method, body = req["path"], req["method"], req["body"] or {}
        refused = (401, {"error": {"message": "Unknown access key"}})
        if path == "/api/v1/system/ping":
            return 204, None
        if path == "/api/v1/system/client-config":
            return 200, {"identityIssuer": self.issuer, "identityClientId": "tessaloom-desktop",
                         "features": {"deviceSignIn": True}}
        if path == "/idp/protocol/openid-connect/auth/device":
            return 200, {"device_code": DEVICE_CODE, "user_code": USER_CODE,
                         "verification_uri": self.verification_uri,
                         "verification_uri_complete": self.verification_uri_complete,
                         "expires_in": 600, "interval": 5}
        if path == "/idp/protocol/openid-connect/token":
            if body.get("grant_type") == "refresh_token":
                return 200, {"access_token": identity_token(IDENTITY_EMAIL),
                             "refresh_token": "refresh-2", "expires_in": 3600}
            with self.lock:
                if self.pending_polls is not None:
                    self.approved = self.pending_polls == 0
                    self.pending_polls = max(0, self.pending_polls - 1)
                approved = self.approved
            if not approved:
                return 400, {"error": "authorization_pending",
                             "error_description": "The user has not yet confirmed the code"}
            return 200, {"access_token": identity_token(IDENTITY_EMAIL),
                         "refresh_token": "refresh-1", "expires_in": 3600, "token_type": "Bearer"}
        if path == "/api/v1/auth/session":
            with self.lock:
                refusal = self.session_refusal
                if refusal is None:
                    self.bearers[DEVICE_KEY] = IDENTITY_EMAIL
            if refusal is not None:
                status, code, message = refusal
                return status, {"error": {"code": code, "message": message}}
            return 200, {"accessKey": {"key": DEVICE_KEY, "prefix": "tsl_dev"},
                         "identityStatus": "active", "notice": ""}
        if path == "/api/v1/auth/login":
            if body.get("email") == EMAIL and body.get("password") == PASSWORD:
                return 200, {"sessionToken": "session-token-1", "user": {"email": EMAIL}}
            return 401, {"error": {"message": "Wrong e-mail or password"}}
        if path == "/api/v1/auth/register":
            with self.lock:
                self.bearers[REGISTER_KEY] = body.get("email", "")
            return 201, {"accessKey": {"key": REGISTER_KEY, "prefix": "tsl_reg"},
                         "user": {"email": body.get("email", "")}}
        if path == "/api/v1/auth/keys" and method == "POST":
            if req["auth"] != "Bearer session-token-1":
                return 401, {"error": {"message": "No session"}}
            with self.lock:
                self.bearers[LOGIN_KEY] = EMAIL
            return 200, {"key": LOGIN_KEY, "prefix": "tsl_eml"}
        if path == "/api/v1/auth/password/forgot":
            return 200, {}
        account = self.account_of(req)
        if account is None:
            return refused
        if path == "/api/v1/auth/me":
            return 200, {"user": {"email": account, "name": "Grace Hopper" if account == EMAIL
                                  else "Ada Lovelace", "emailVerified": False, "plan": "Team"}}
        if path == "/api/v1/auth/email/resend":
            return 200, {}
        if path == "/api/v1/auth/keys" and method == "GET":
            with self.lock:
                return 200, {"keys": [dict(k) for k in self.keys]}
        if path.startswith("/api/v1/auth/keys/"):
            rest = path[len("/api/v1/auth/keys/"):]
            with self.lock:
                if method == "POST" and rest.endswith("/rotate"):
                    key_id = rest[:-len("/rotate")]
                    for k in self.keys:
                        if k["id"] == key_id:
                            k["prefix"] = "tsl_rot"
                    self.bearers[ROTATED_KEY] = account
                    return 200, {"key": ROTATED_KEY, "prefix": "tsl_rot", "id": key_id}
                if method == "DELETE":
                    self.keys = [k for k in self.keys if k["id"] != rest]
                    return 204, None
        if path == "/api/v1/auth/account/delete":
            if body.get("currentPassword") != PASSWORD:
                return 403, {"error": {"message": "The password is not right"}}
            with self.lock:
                self.deleted = True
                self.bearers.clear()
            return 204, None
        if path == "/api/v1/crash/report" or path.startswith("/api/v1/trace"):
            return 200, {}
        return 404, {"error": {"message": "not found"}}

    # ---- for the test ----

    def approve(self):
        with self.lock:
            self.approved = True

    def approve_after_polls(self, polls):
        with self.lock:
            self.pending_polls = polls

    def refuse_sessions(self, refusal):
        with self.lock:
            self.session_refusal = refusal

    def seen(self, path, method=None):
        with self.lock:
            return [r for r in self.requests
                    if r["path"] == path and (method is None or r["method"] == method)]

    def seen_prefix(self, prefix):
        with self.lock:
            return [r for r in self.requests if r["path"].startswith(prefix)]


class RecordingProfile(harness.Profile):
    """A profile whose xdg-open writes its target to `opened` instead of opening it."""

    def __init__(self):
        super().__init__()
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        self.opened = self.dir / "opened.txt"
        opener = self.bin / "xdg-open"
        opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        opener.chmod(0o755)

    def env(self):
        env = super().env()
        env["PATH"] = f"{self.bin}:{env.get('PATH', '/usr/bin:/bin')}"
        return env

    def opened_targets(self):
        try:
            return self.opened.read_text().splitlines()
        except FileNotFoundError:
            return []


class VendorTest(harness.WindowTest):
    """A recording profile and a vendor server per test."""

    def setUp(self):
        super().setUp()
        self.profile = RecordingProfile()
        if not os.environ.get("TESS_UI_KEEP"):
            self.addCleanup(self.profile.remove)
        self.vendor = VendorServer()
        self.addCleanup(self.vendor.close)
        # Cleanups run last-added first: the application ends before its profile goes.
        self.addCleanup(self.stop_app)


def set_server_url(app, url):
    """Enters the server URL on the Model Settings page, as a person would."""
    app.go("models")
    harness.open_fold(app, "#s-card")
    app.type("#s-gateway", url)
    app.click("#s-save")
    app.wait_for(lambda d: app.call("settings_get_all").get("gateway_url") == url)
