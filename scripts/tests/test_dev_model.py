"""scripts/dev model against a loopback stand-in of the model hub serving the stand-in model
files under the hub's own paths, with the sums of those files given for the test: the files
land and a host beside them indexes and searches with local-onnx; a file that fails its check
is refused and nothing is placed; a cut download leaves nothing under a final name and the
next run completes it, by a range request or afresh, and an error answer to the range request
keeps what it has; an unreachable host, or one that never answers, ends the step within 10
seconds with one line and status 0; a body longer than its file may be is cut and refused, a
deeply nested JSON file refused in a sentence, a full disk named; a large file in place that
fails its check is fetched again; the proxy variables are honoured."""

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

from model_hub import Blackhole, ModelHub, Silent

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


class DevModel(unittest.TestCase):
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

    def test_the_files_land_and_the_host_indexes_and_searches_with_them(self):
        status, lines, _ = self.run_step()
        self.assertEqual(status, 0, lines)
        self.assert_landed()
        self.assertIn(f"dev: model: the embedding model (intfloat/multilingual-e5-small at "
                      f"ffdcc22a9a5c) is in {self.model_dir}", lines)
        # The large files come by way of the storage redirect, as from the hub.
        names = [(r["name"], r["status"]) for r in self.hub.taken()]
        self.assertIn(("model.onnx", 302), names)
        self.assertIn(("model.onnx", 200), names)

        # In place, the next run asks nothing and says nothing.
        status, lines, _ = self.run_step()
        self.assertEqual((status, lines), (0, []))
        self.assertEqual(self.hub.taken(), [])

        # The fetched folder is the resource folder of a host installed beside it.
        os.link(HOST, self.dir / "app" / "tessaloom-host")
        docs = self.dir / "Documents" / "kb"
        docs.mkdir(parents=True)
        (docs / "lighthouse.txt").write_text(
            "The lighthouse keeper climbs the north tower every night to light the lamp.\n")
        (docs / "tides.md").write_text("# Tides\n\nA quarterly report on tidal energy.\n")
        (docs / "market.txt").write_text("The old market garden sells music and history books.\n")
        host = Host(self.dir / "app" / "tessaloom-host", self.dir)
        self.addCleanup(host.kill)
        settings = host.ok("1", "settings_get_all", {})
        self.assertEqual(settings["embed_provider"], "local-onnx")
        kb = host.ok("2", "kb_create", {"name": "Harbour"})["id"]
        host.ok("3", "kb_mount", {"id": kb, "path": str(docs), "watch": False})
        done = host.event("index:done")
        self.assertEqual((done["indexed"], done["failed"]), (3, 0), done)
        status = host.ok("4", "embed_status", {})
        self.assertEqual(status["stored"], LOCAL_SIGNATURE, status)
        self.assertEqual(status["storedDims"], [384], status)
        found = host.ok("5", "evidence_search", {"query": "lighthouse keeper", "kbId": kb})
        self.assertEqual(found[0]["docName"], "lighthouse.txt", found)
        self.assertEqual(host.close(), 0)

    def test_a_file_that_fails_its_check_is_refused_and_nothing_is_placed(self):
        other = (STAND_IN / "embedding_truncated" / "model_optimized.onnx").read_bytes()
        cases = [
            ("model.onnx", other, "refused model_optimized.onnx", "its SHA-256 is"),
            ("tokenizer.json", self.files["tokenizer.json"] + b" ", "refused tokenizer.json",
             "its SHA-256 is"),
            ("config.json", b"<html><body>Sign in to continue</body></html>",
             "refused config.json", "it is not JSON"),
            ("special_tokens_map.json", b'{"bos_token": "<s>", "eos_token": "</s>"}',
             "refused special_tokens_map.json", 'it names no "pad_token"'),
            ("tokenizer_config.json", b'["model_max_length", 512]',
             "refused tokenizer_config.json", "it is not a JSON object"),
        ]
        for served, data, said, why in cases:
            with self.subTest(served=served):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                self.hub.files = dict(self.files, **{served: data})
                status, lines, _ = self.run_step()
                self.assertEqual(status, 1, lines)
                refusal = [line for line in lines if said in line]
                self.assertEqual(len(refusal), 1, lines)
                self.assertIn(why, refusal[0])
                self.assertIn("nothing was placed", refusal[0])
                # No file under a final name, and nothing of the refused one; a large file
                # checked before it may wait as .part for the next run.
                left = self.listing()
                self.assertEqual([n for n in left if not n.endswith(".part")], [], left)
                self.assertNotIn(said.split()[-1] + ".part", left)

    def test_a_cut_download_leaves_nothing_in_place_and_the_next_run_completes_it(self):
        model = self.files["model.onnx"]
        half = len(model) // 2
        for ranges in (True, False):
            with self.subTest(ranges=ranges):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                self.hub.ranges = True
                self.hub.cut("model.onnx", half)
                status, lines, _ = self.run_step()
                self.assertEqual(status, 1, lines)
                self.assertTrue(any("the download of model_optimized.onnx stopped after "
                                    f"{half} bytes" in line for line in lines), lines)
                # The checked tokenizer waits beside the cut model; nothing has a final name.
                self.assertEqual(self.listing(), ["model_optimized.onnx.part",
                                                  "tokenizer.json.part"])
                self.assertEqual((self.model_dir / "model_optimized.onnx.part").stat().st_size,
                                 half)
                self.hub.taken()

                self.hub.ranges = ranges
                status, lines, _ = self.run_step()
                self.assertEqual(status, 0, lines)
                self.assert_landed()
                asked = [(r["range"], r["status"]) for r in self.hub.taken()
                         if r["name"] == "model.onnx" and r["status"] != 302]
                if ranges:
                    self.assertEqual(asked, [(f"bytes={half}-", 206)])
                else:
                    # The server ignores the range: the file is fetched again from its start.
                    self.assertEqual(asked, [(f"bytes={half}-", 200), (None, 200)])

    def test_a_completed_part_whose_bytes_are_wrong_is_fetched_again(self):
        self.model_dir.mkdir(parents=True)
        wrong = bytes(len(self.files["model.onnx"]))
        (self.model_dir / "model_optimized.onnx.part").write_bytes(wrong)
        status, lines, _ = self.run_step()
        self.assertEqual(status, 0, lines)
        self.assert_landed()
        asked = [(r["range"], r["status"]) for r in self.hub.taken()
                 if r["name"] == "model.onnx" and r["status"] != 302]
        self.assertEqual(asked, [(f"bytes={len(wrong)}-", 416), (None, 200)])

    def test_an_unreachable_host_ends_the_step_at_once_with_one_line(self):
        for kind in ("refused", "blackholed"):
            with self.subTest(kind=kind):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                if kind == "refused":
                    mirror = "http://127.0.0.1:1"
                else:
                    hole = Blackhole()
                    self.addCleanup(hole.close)
                    mirror = hole.origin
                status, lines, took = self.run_step(self.env(mirror))
                self.assertEqual(status, 0, lines)
                self.assertLess(took, 10)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(f"dev: model: cannot reach {mirror} ("),
                                lines)
                self.assertIn(f"in {self.model_dir}/ by hand", lines[0])
                self.assertIn("model.onnx saved as model_optimized.onnx", lines[0])
                # The folder is there to take the files; nothing is in it.
                self.assertEqual(self.listing(), [])

    def test_an_error_answer_to_a_resume_keeps_the_part_for_the_next_run(self):
        model = self.files["model.onnx"]
        half = len(model) // 2
        for answer in (500, 503):
            with self.subTest(answer=answer):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                self.hub.cut("model.onnx", half)
                status, lines, _ = self.run_step()
                self.assertEqual(status, 1, lines)
                self.hub.taken()

                self.hub.fail_range("model.onnx", answer)
                status, lines, _ = self.run_step()
                self.assertEqual(status, 1, lines)
                self.assertEqual(self.fetched("model.onnx"), [(f"bytes={half}-", answer)])
                said = [line for line in lines if "cannot resume model_optimized.onnx" in line]
                self.assertEqual(len(said), 1, lines)
                self.assertIn(f"error: {answer}", said[0])
                self.assertIn(f"its {half} bytes are kept", said[0])
                part = self.model_dir / "model_optimized.onnx.part"
                self.assertEqual(part.read_bytes(), model[:half])

                status, lines, _ = self.run_step()
                self.assertEqual(status, 0, lines)
                self.assert_landed()
                self.assertEqual(self.fetched("model.onnx"), [(f"bytes={half}-", 206)])

    def test_a_host_that_never_answers_ends_setup_within_ten_seconds(self):
        silent = Silent()
        self.addCleanup(silent.close)
        # scripts/dev setup in a checkout whose other set-up steps find what they fetch and
        # install already there, so that only the model step does anything.
        tree = self.dir / "checkout"
        (tree / "scripts").mkdir(parents=True)
        shutil.copy(DEV, tree / "scripts" / "dev")
        third = tree / "third_party"
        for made in ("onnxruntime/lib/libonnxruntime.so.1", "onnxruntime/include/onnxruntime_c_api.h",
                     "models/ocr/det_model.onnx", "models/ocr/rec_model.onnx",
                     "models/ocr/dict.txt", "ui/marked.esm.js"):
            (third / made).parent.mkdir(parents=True, exist_ok=True)
            (third / made).write_bytes(b"")
        tools = self.dir / "tools"
        tools.mkdir()
        for tool, body in (("dpkg-query", "printf installed"), ("npm", "exit 0")):
            (tools / tool).write_text(f"#!/bin/sh\n{body}\n")
            (tools / tool).chmod(0o755)
        env = self.env(silent.origin)
        env["PATH"] = f"{tools}:{env.get('PATH', '/usr/bin:/bin')}"
        setup = [str(tree / "scripts" / "dev"), "setup"]
        # What setup takes beside the model step, which a mirror that is no web address ends
        # at once (its refusal does not fail setup).
        status, lines, before = self.run_step(self.env("file:///", PATH=env["PATH"]), setup)
        self.assertEqual(status, 0, lines)
        for command, besides in (([DEV, "model"], 0), (setup, before)):
            with self.subTest(command=command[-1]):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                status, lines, took = self.run_step(env, command)
                self.assertEqual(status, 0, lines)
                self.assertLess(took - besides, 12)
                self.assertEqual(lines, [
                    f"dev: model: cannot reach {silent.origin} (no answer within 10 seconds); "
                    f"put the five files of intfloat/multilingual-e5-small (onnx/ at "
                    f"ffdcc22a9a5c973ef0470385cef91e1ecb461d9f, model.onnx saved as "
                    f"model_optimized.onnx) in {self.model_dir}/ by hand"])
                self.assertEqual(self.listing(), [])

    def test_a_body_longer_than_its_file_may_be_is_cut_and_refused(self):
        size = len(self.files["model.onnx"])
        small = 4 << 20
        cases = [
            # What is served, what follows its bytes, the length announced, the file it
            # lands as, the most bytes that file may have.
            ("model.onnx", b"\0", None, "model_optimized.onnx", size),
            ("model.onnx", b"\0", 1 << 40, "model_optimized.onnx", size),
            # Spaces after a JSON object keep it valid JSON of any length.
            ("config.json", b" ", None, "config.json", small),
            ("config.json", b" ", 600 << 20, "config.json", small),
        ]
        for served, filler, announced, name, most in cases:
            with self.subTest(served=served, announced=announced):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                self.hub.endless = {}
                self.hub.hung_up = {}
                self.hub.flood(served, filler, announced)
                status, lines, _ = self.run_step(self.env(**self.pinned()))
                self.assertEqual(status, 1, lines)
                refusal = [line for line in lines if f"refused {name} from" in line]
                self.assertEqual(len(refusal), 1, lines)
                self.assertIn(f"it is larger than the {most} bytes it may have; nothing was "
                              f"placed", refusal[0])
                left = self.listing()
                self.assertEqual([n for n in left if not n.endswith(".part")], [], left)
                self.assertNotIn(f"{name}.part", left)
                # The step hung up on the body long before its end.
                self.wait_for("hung up", lambda: served in self.hub.hung_up)
                self.assertTrue(self.hub.hung_up[served])

    def test_a_part_longer_than_its_file_may_be_is_dropped_and_fetched_afresh(self):
        model = self.files["model.onnx"]
        self.model_dir.mkdir(parents=True)
        (self.model_dir / "model_optimized.onnx.part").write_bytes(model + bytes(100))
        status, lines, _ = self.run_step(self.env(**self.pinned()))
        self.assertEqual(status, 0, lines)
        self.assert_landed()
        self.assertIn(f"dev: model: dropped model_optimized.onnx.part: its {len(model) + 100} "
                      f"bytes are more than the {len(model)} model_optimized.onnx may have", lines)
        self.assertEqual(self.fetched("model.onnx"), [(None, 200)])

    def test_a_deeply_nested_json_file_is_refused_in_one_sentence(self):
        deep = 100_000
        cases = [
            ("config.json", b'{"layers": ' + b"[" * deep + b"]" * deep + b"}"),
            ("special_tokens_map.json",
             b'{"pad_token": ' + b'{"content": ' * deep + b'"<pad>"' + b"}" * (deep + 1)),
        ]
        for served, data in cases:
            with self.subTest(served=served):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                self.hub.files = dict(self.files, **{served: data})
                status, lines, _ = self.run_step()
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines, [
                    f"dev: model: refused {served} from {self.hub.origin}/intfloat/"
                    f"multilingual-e5-small/resolve/ffdcc22a9a5c973ef0470385cef91e1ecb461d9f/"
                    f"onnx/{served}: it is JSON nested too deeply to be read; nothing was placed"])
                self.assertEqual(self.listing(), [])

    def test_a_large_file_in_place_that_fails_its_check_is_fetched_again(self):
        env = self.env(**self.pinned())
        status, lines, _ = self.run_step(env)
        self.assertEqual(status, 0, lines)
        self.hub.taken()
        model = self.files["model.onnx"]
        damaged = model[:100] + bytes([model[100] ^ 1]) + model[101:]
        # A tokenizer of the same length with the last of its scores changed, as another
        # revision's file could be.
        tokenizer = self.files["tokenizer.json"]
        at = max(tokenizer.rfind(bytes([d])) for d in b"0123456789")
        other = tokenizer[:at] + (b"1" if tokenizer[at] != ord("1") else b"2") + tokenizer[at + 1:]
        json.loads(other)
        cases = [
            ("model_optimized.onnx", "model.onnx", damaged, "its SHA-256 is"),
            ("tokenizer.json", "tokenizer.json", other, "its SHA-256 is"),
            ("model_optimized.onnx", "model.onnx", model + bytes(10),
             f"it is {len(model) + 10} bytes, more than the {len(model)} it may have"),
        ]
        for name, source, data, why in cases:
            with self.subTest(name=name, why=why):
                (self.model_dir / name).write_bytes(data)
                status, lines, _ = self.run_step(env)
                self.assertEqual(status, 0, lines)
                said = [line for line in lines
                        if line.startswith(f"dev: model: {name} in {self.model_dir} fails its "
                                           f"check (")]
                self.assertEqual(len(said), 1, lines)
                self.assertIn(why, said[0])
                self.assertTrue(said[0].endswith("; fetching it again"), said[0])
                self.assert_landed()
                self.assertEqual({r["name"] for r in self.hub.taken()}, {source})

        # Out of reach of the host, the file stays until a checked one can replace it.
        (self.model_dir / "model_optimized.onnx").write_bytes(damaged)
        status, lines, _ = self.run_step(self.env("http://127.0.0.1:1", **self.pinned()))
        self.assertEqual(status, 0, lines)
        self.assertEqual(len(lines), 3, lines)
        self.assertIn("model_optimized.onnx in", lines[0])
        self.assertEqual(lines[1], "dev: model: fetching model_optimized.onnx from "
                                   "http://127.0.0.1:1")
        self.assertIn("cannot reach http://127.0.0.1:1", lines[2])
        self.assertEqual(self.listing(), sorted(FIVE))
        self.assertEqual((self.model_dir / "model_optimized.onnx").read_bytes(), damaged)

    def test_a_full_disk_is_named_and_the_download_resumes_once_there_is_room(self):
        # A small file system of its own for the folder: tmpfs in a mount namespace.
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no user and mount namespaces here: " + probe.stderr.decode().strip())
        page = 4096
        room = sum(-(-len(self.files[n]) // page) * page
                   for n in self.files if n != "model.onnx") + 16 * page
        self.assertLess(room + page, len(self.files["model.onnx"]))
        self.model_dir.mkdir(parents=True)
        script = ('mount -t tmpfs -o size="$3" tmpfs "$1" || exit 9; "$2" model; echo "status $?"; '
                  'mount -o remount,size=64m "$1" || exit 9; "$2" model; echo "status $?"; '
                  'cd "$1" && sha256sum *')
        done = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                               script, "sh", str(self.model_dir), DEV, str(room)],
                              env=self.env(), capture_output=True, text=True, timeout=2 * WAIT)
        out, lines = done.stdout.splitlines(), done.stderr.splitlines()
        self.assertEqual(done.returncode, 0, (out, lines))
        self.assertEqual(out[0], "status 1", lines)
        self.assertEqual(out[1], "status 0", lines)
        full = [line for line in lines if "is full" in line]
        self.assertEqual(len(full), 1, lines)
        self.assertTrue(full[0].startswith(f"dev: model: the disk of {self.model_dir} is full "
                                           f"(No space left on device) after "), full[0])
        self.assertIn("bytes of model_optimized.onnx", full[0])
        self.assertIn("run scripts/dev model again to resume it", full[0])
        self.assertTrue(any(line.startswith("dev: model: resuming model_optimized.onnx after ")
                            for line in lines), lines)
        sums = dict(reversed(line.split("  ", 1)) for line in out[2:])
        self.assertEqual(sums, {n: sha256(self.files["model.onnx" if n == "model_optimized.onnx"
                                                      else n]) for n in FIVE})
        ranged = [r["range"] for r in self.hub.taken()
                  if r["name"] == "model.onnx" and r["status"] == 206]
        self.assertEqual(len(ranged), 1, ranged)

    def test_the_proxy_variables_are_honoured(self):
        # A mirror of a name that does not resolve: only the proxy can reach it.
        mirror = "http://models.mirror.invalid"
        for variable in ("http_proxy", "HTTP_PROXY", "ALL_PROXY"):
            with self.subTest(variable=variable):
                shutil.rmtree(self.model_dir, ignore_errors=True)
                status, lines, _ = self.run_step(self.env(mirror, **{variable: self.hub.origin}))
                self.assertEqual(status, 0, lines)
                self.assert_landed()
                taken = self.hub.taken()
                self.assertTrue(taken)
                self.assertEqual({(r["proxied"], r["host"]) for r in taken},
                                 {(True, "models.mirror.invalid")})

    def test_a_mirror_that_is_no_web_address_is_refused(self):
        for mirror in ("file:///etc", "huggingface.co", "https://"):
            with self.subTest(mirror=mirror):
                status, lines, _ = self.run_step(self.env(mirror))
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines, [f"dev: model: TESS_MODEL_MIRROR must be an http:// or "
                                         f"https:// base URL, not '{mirror}'"])
                self.assertEqual(self.hub.taken(), [])
                self.assertEqual(self.listing(), [])


if __name__ == "__main__":
    unittest.main()
