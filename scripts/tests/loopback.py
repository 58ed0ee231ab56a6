"""What every stand-in for an outside service in the Python tests runs on: an HTTP server on
127.0.0.1 at a port the kernel picks, answering from threads of its own until close().

A stand-in subclasses LoopbackServer and hands it its request handler, a subclass of Handler,
which keeps the requests off stderr: what a stand-in saw is what its test reads."""

import http.server
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass


class _QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass


class LoopbackServer:
    def __init__(self, handler, quiet_errors=False):
        """Starts serving at once. With `quiet_errors`, a connection the client resets in the
        middle of an answer prints no traceback: a stand-in whose test makes clients give up
        on purpose sets it."""
        server_class = _QuietServer if quiet_errors else http.server.ThreadingHTTPServer
        self.httpd = server_class(("127.0.0.1", 0), handler)
        self.serving = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.serving.start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        """Stops taking requests and frees the port. An answer still being written goes on in
        its own daemon thread: a handler blocked on a test's gate does not hold the test up."""
        self.httpd.shutdown()
        self.httpd.server_close()
        self.serving.join()
