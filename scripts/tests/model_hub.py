"""A stand-in for the model hub on 127.0.0.1, speaking HTTP as the hub does for one
repository's files: /<repo>/resolve/<revision>/<path> answers the small files itself and
redirects the large ones to a storage path (302, a relative Location), where byte ranges are
honoured (206, or 416 past the end) unless the test switches them off. A request in
absolute form (GET http://host/...), as a client sends it to a forward proxy, is answered the
same way and recorded as proxied.

A test can replace a file's bytes, or cut its next download: the answer announces the whole
length and the connection closes after the given number of bytes. It can make a file's body go
on past its bytes (with a length announced or none), and answer a file's next range request
with an error status."""

import socket
import threading
import urllib.parse

import loopback

REPO = "intfloat/multilingual-e5-small"
REVISION = "ffdcc22a9a5c973ef0470385cef91e1ecb461d9f"
LARGE = {"model.onnx", "tokenizer.json"}
# What an endless body sends at most, so that a client that never stops cannot fill the disk;
# a test reads whether the client hung up before it.
ENDLESS_AT_MOST = 256 << 20


class ModelHub(loopback.LoopbackServer):
    def __init__(self, files):
        """`files` maps the names under onnx/ (model.onnx, tokenizer.json, ...) to bytes."""
        self.files = dict(files)
        self.ranges = True
        self.cuts = {}
        self.endless = {}  # name: (the byte that follows the file's own, announced length)
        self.hung_up = {}  # name: the client closed an endless body before its end
        self.range_errors = {}  # name: the status of its next range request
        self.requests = []  # {"name", "range", "proxied", "host", "status"}
        self.lock = threading.Lock()
        hub = self

        class Handler(loopback.Handler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                target = self.path
                proxied = target.startswith("http://")
                host = self.headers.get("Host", "")
                if proxied:
                    parts = urllib.parse.urlsplit(target)
                    target, host = parts.path, parts.netloc
                prefix = f"/{REPO}/resolve/{REVISION}/onnx/"
                if target.startswith(prefix) and target[len(prefix):] in hub.files:
                    name = target[len(prefix):]
                    if name in LARGE:
                        self.empty(name, proxied, host, 302,
                                   Location=f"/storage/{REVISION}/{name}")
                        return
                    self.send_file(name, proxied, host)
                    return
                storage = f"/storage/{REVISION}/"
                if target.startswith(storage) and target[len(storage):] in LARGE:
                    self.send_file(target[len(storage):], proxied, host)
                    return
                self.empty(target, proxied, host, 404)

            def record(self, name, proxied, host, status):
                with hub.lock:
                    hub.requests.append({"name": name, "range": self.headers.get("Range"),
                                         "proxied": proxied, "host": host, "status": status})

            def empty(self, name, proxied, host, status, **headers):
                self.record(name, proxied, host, status)
                self.send_response(status)
                for key, value in headers.items():
                    self.send_header(key.replace("_", "-"), value)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def send_file(self, name, proxied, host):
                with hub.lock:
                    data = hub.files[name]
                    ranges = hub.ranges
                    cut = hub.cuts.pop(name, None)
                    endless = hub.endless.get(name)
                    range_error = (hub.range_errors.pop(name, None)
                                   if self.headers.get("Range") else None)
                if range_error is not None:
                    self.empty(name, proxied, host, range_error)
                    return
                if endless is not None:
                    self.send_endless(name, proxied, host, data, *endless)
                    return
                start = 0
                asked = self.headers.get("Range", "")
                if ranges and asked.startswith("bytes=") and asked.endswith("-"):
                    start = int(asked[len("bytes="):-1])
                    if start >= len(data):
                        self.empty(name, proxied, host, 416, Content_Range=f"bytes */{len(data)}")
                        return
                status = 206 if start else 200
                self.record(name, proxied, host, status)
                body = data[start:]
                self.send_response(status)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Accept-Ranges", "bytes" if ranges else "none")
                if status == 206:
                    self.send_header("Content-Range",
                                     f"bytes {start}-{len(data) - 1}/{len(data)}")
                self.end_headers()
                if cut is None:
                    self.wfile.write(body)
                    return
                self.wfile.write(body[:cut])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)

            def send_endless(self, name, proxied, host, data, filler, announced):
                self.record(name, proxied, host, 200)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if announced is not None:
                    self.send_header("Content-Length", str(announced))
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                block = filler * (64 << 10)
                sent = 0
                try:
                    self.wfile.write(data)
                    while sent < ENDLESS_AT_MOST:
                        self.wfile.write(block)
                        sent += len(block)
                    self.wfile.flush()
                except OSError:
                    with hub.lock:
                        hub.hung_up[name] = True
                    return
                with hub.lock:
                    hub.hung_up[name] = False

        # A client that gives up on an answer (a refused resume) resets the connection while
        # the body is being written; that is part of the test.
        super().__init__(Handler, quiet_errors=True)

    def cut(self, name, after):
        """The next download of `name` stops after `after` bytes."""
        with self.lock:
            self.cuts[name] = after

    def flood(self, name, filler=b"\0", announced=None):
        """Every download of `name` sends its bytes and then `filler` without end, announcing
        `announced` as its length (None: no length, the body ends when the connection does)."""
        with self.lock:
            self.endless[name] = (filler, announced)

    def fail_range(self, name, status):
        """The next range request for `name` is answered with `status` and no body."""
        with self.lock:
            self.range_errors[name] = status

    def taken(self):
        """The requests so far, and forgets them."""
        with self.lock:
            taken, self.requests = self.requests, []
        return taken


class Blackhole:
    """A loopback address whose connection attempts are never answered: a listening socket
    with a backlog of none whose one queue place is taken, so the kernel drops every further
    SYN as a firewall that blackholes the host would."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        while True:
            filler = socket.socket()
            filler.settimeout(0.5)
            try:
                filler.connect(("127.0.0.1", self.port))
            except OSError:
                filler.close()
                break
            self.fillers.append(filler)

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        for s in self.fillers:
            s.close()
        self.listener.close()


class Silent:
    """A loopback host that takes connections and never answers: its listening socket is
    never accepted from, so the kernel completes each connection and holds the request."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        self.listener.close()
