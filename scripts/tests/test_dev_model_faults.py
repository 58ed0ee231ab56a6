"""scripts/dev model against a hub stand-in that misbehaves, and on a folder that fails: an
error answer to a resume keeps the part; a host that never answers ends the step, and setup,
within 10 seconds with one line and status 0; a body longer than its file may be is cut and
refused, as is a part left longer; a deeply nested JSON file is refused in a sentence; a file
in place that fails its check, large or small, is fetched again; a full disk is named, and the download
resumes once there is room."""

import json
import shutil
import subprocess
import unittest

from dev_model_case import DEV, FIVE, WAIT, DevModelCase, sha256
from model_hub import Silent


class DevModelFaults(DevModelCase):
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
        for made in ("onnxruntime/lib/libonnxruntime.so.1",
                     "onnxruntime/include/onnxruntime_c_api.h", "models/ocr/det_model.onnx", "models/ocr/rec_model.onnx",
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
        for command in ([DEV, "model"], [str(tree / "scripts" / "dev"), "setup"]):
            with self.subTest(command=command[-1]):
                # What the command takes where the connection is refused at once: all it does
                # besides waiting (a second or two on a busy machine, a fraction on an idle one).
                shutil.rmtree(self.model_dir, ignore_errors=True)
                status, lines, besides = self.run_step(self.env("http://127.0.0.1:1",
                                                                PATH=env["PATH"]), command)
                self.assertEqual(status, 0, lines)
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

    def test_a_file_in_place_that_fails_its_check_is_fetched_again(self):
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
            # The small files are parsed and checked as a download is.
            ("config.json", "config.json", b"[[[", "it is not JSON"),
            ("special_tokens_map.json", "special_tokens_map.json", b'{"unk_token": "<unk>"}',
             'it names no "pad_token"'),
            ("tokenizer_config.json", "tokenizer_config.json", b"[]", "it is not a JSON object"),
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


if __name__ == "__main__":
    unittest.main()
