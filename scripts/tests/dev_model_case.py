"""What the tests of scripts/dev model share: a loopback stand-in of the model hub serving the
stand-in model files under the hub's own paths, with the sums of those files given for the
test, a model folder of the test's own, and the step run as a user runs it."""

import hashlib
import json
import os
import pathlib
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from model_hub import ModelHub

DEV = os.environ["TESS_DEV"]
HOST = pathlib.Path(os.environ["TESS_HOST"])
STAND_IN = pathlib.Path(os.environ["TESS_STAND_IN_MODELS"])
WAIT = 60
FIVE = ["config.json", "special_tokens_map.json", "tokenizer_config.json", "tokenizer.json",
        "model_optimized.onnx"]
LOCAL_SIGNATURE = "onnx:multilingual-e5-small-onnx-q:384:mean:e5"


def hub_files(folder):
    """The hub's names for a model folder's files: model.onnx is saved as model_optimized.onnx."""
    return {("model.onnx" if n == "model_optimized.onnx" else n): (folder / n).read_bytes()
            for n in FIVE}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Host:
    """A tessaloom-host over its pipes: JSON-line calls, answers and events."""

    def __init__(self, program, home):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
               "XDG_CONFIG_HOME": str(home / "config")}
        self.proc = subprocess.Popen([str(program)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.events = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _until(self, done):
        deadline = time.monotonic() + WAIT
        while True:
            msg = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            if msg is None:
                raise AssertionError("the host closed its output")
            if "event" in msg:
                self.events.append(msg)
            if done(msg):
                return msg

    def ok(self, ident, cmd, args):
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args}) + "\n")
        answer = self._until(lambda m: m.get("id") == ident)
        if "ok" not in answer:
            raise AssertionError(f"{cmd}: {answer}")
        return answer["ok"]

    def event(self, name):
        for msg in self.events:
            if msg["event"] == name:
                return msg["payload"]
        return self._until(lambda m: m.get("event") == name)["payload"]

    def close(self):
        self.proc.stdin.close()
        status = self.proc.wait(timeout=WAIT)
        self.reader.join(WAIT)
        self.proc.stdout.close()
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(WAIT)
        for pipe in (self.proc.stdin, self.proc.stdout):
            if not pipe.closed:
                pipe.close()


class DevModelCase(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tess-dev-model-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.files = hub_files(STAND_IN / "embedding")
        self.hub = ModelHub(self.files)
        self.addCleanup(self.hub.close)
        self.model_dir = self.dir / "app" / "embedding"

    def env(self, mirror=None, **extra):
        # Nothing of the machine's own proxies or model settings leaks in.
        env = {k: v for k, v in os.environ.items()
               if "proxy" not in k.lower() and not k.startswith("TESS_MODEL_")}
        env.update(TESS_MODEL_DIR=str(self.model_dir),
                   TESS_MODEL_MIRROR=mirror or self.hub.origin,
                   TESS_MODEL_SHA256_TOKENIZER=sha256(self.files["tokenizer.json"]),
                   TESS_MODEL_SHA256_ONNX=sha256(self.files["model.onnx"]))
        env.update(extra)
        return env

    def pinned(self):
        """The stand-ins' own sizes as the most bytes the two large files may have."""
        return dict(TESS_MODEL_SIZE_TOKENIZER=str(len(self.files["tokenizer.json"])),
                    TESS_MODEL_SIZE_ONNX=str(len(self.files["model.onnx"])))

    def run_step(self, env=None, command=None):
        """Runs scripts/dev model (or `command`); returns (status, the lines it wrote, seconds
        taken). A step still running at the deadline is ended with all it started."""
        started = time.monotonic()
        proc = subprocess.Popen(command or [DEV, "model"], env=env or self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)
        try:
            _, err = proc.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise
        return proc.returncode, err.splitlines(), time.monotonic() - started

    def wait_for(self, what, check):
        deadline = time.monotonic() + WAIT
        while not check():
            if time.monotonic() > deadline:
                self.fail(f"still not {what} after {WAIT} s")
            time.sleep(0.05)

    def fetched(self, source):
        """The (range, status) of the requests for `source` so far past the redirect."""
        return [(r["range"], r["status"]) for r in self.hub.taken()
                if r["name"] == source and r["status"] != 302]

    def listing(self):
        return sorted(p.name for p in self.model_dir.iterdir()) if self.model_dir.exists() else []

    def assert_landed(self):
        self.assertEqual(self.listing(), sorted(FIVE))
        for name in FIVE:
            source = "model.onnx" if name == "model_optimized.onnx" else name
            self.assertEqual((self.model_dir / name).read_bytes(), self.files[source], name)

