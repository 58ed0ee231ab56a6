"""scripts/dev model against a loopback stand-in of the model hub serving the stand-in model
files under the hub's own paths, with the sums of those files given for the test: the files
land and a host beside them indexes and searches with local-onnx; a file that fails its check
is refused and nothing is placed; a cut download leaves nothing under a final name and the
next run completes it, by a range request or afresh; an unreachable host ends the step within
10 seconds with one line and status 0; the proxy variables are honoured."""

import os
import shutil
import unittest

from dev_model_case import HOST, LOCAL_SIGNATURE, STAND_IN, DevModelCase, Host
from model_hub import Blackhole


class DevModel(DevModelCase):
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

