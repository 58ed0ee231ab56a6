"""scripts/dev package and the embedding model: with the five files in the build's resource
folder, or only in the folder scripts/dev model fills, the archive holds them (and nothing
else of that folder) under embedding/; without them, or with some missing, it holds no
embedding folder and the output says so, naming what is missing.

The packed programs are the built ones, reached through links from a build folder of the
test's own, so the real build's resource folder and third_party/ are never touched."""

import os
import pathlib
import shutil
import subprocess
import tarfile
import tempfile
import unittest

DEV = os.environ["TESS_DEV"]
APP = pathlib.Path(os.environ["TESS_APP"])
HOST = pathlib.Path(os.environ["TESS_HOST"])
ICON_TOOL = pathlib.Path(os.environ["TESS_ICON_TOOL"])
STAND_IN = pathlib.Path(os.environ["TESS_STAND_IN_MODELS"]) / "embedding"
FIVE = ["config.json", "special_tokens_map.json", "tokenizer_config.json", "tokenizer.json",
        "model_optimized.onnx"]


class DevPackage(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tess-dev-package-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def build_folder(self, name):
        """A build folder whose programs are links to the built ones."""
        build = self.dir / name / "build"
        app = build / "src" / "app"
        (app / "startup").mkdir(parents=True)
        (app / "tessaloom").symlink_to(APP)
        (app / "tessaloom-host").symlink_to(HOST)
        (app / "startup" / "tess_icon_png").symlink_to(ICON_TOOL)
        return build

    def model_folder(self, path, names, extra=()):
        path.mkdir(parents=True)
        for name in names:
            shutil.copy(STAND_IN / name, path / name)
        for name in extra:
            (path / name).write_bytes(b"left over")
        return path

    def package(self, build, model_dir):
        """Runs scripts/dev package; returns its lines and the archive's members by name."""
        out = build.parent / "out"
        env = dict(os.environ, TESS_BUILD_DIR=str(build), TESS_MODEL_DIR=str(model_dir))
        done = subprocess.run([DEV, "package", "--out", str(out)], env=env, capture_output=True,
                              text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr)
        [archive] = out.glob("tessaloom-*.tar.gz")
        with tarfile.open(archive) as tar:
            members = {}
            for m in tar.getmembers():
                _, _, inner = m.name.partition("/")
                members[inner] = tar.extractfile(m).read() if m.isfile() else None
        return done.stderr.splitlines(), members

    def test_the_archive_carries_the_embedding_model_when_its_files_are_there(self):
        cases = [
            # (where the files are, the folder the output names)
            ("build", "the build's resource folder"),
            ("fetched", "the fetch step's folder"),
        ]
        for where, what in cases:
            with self.subTest(what):
                build = self.build_folder(where)
                fetched = build.parent / "fetched"
                if where == "build":
                    source = self.model_folder(build / "src" / "app" / "embedding", FIVE)
                    fetched.mkdir()
                else:
                    # A cut download's .part waits there too; it is not shipped.
                    source = self.model_folder(fetched, FIVE, ["model_optimized.onnx.part"])
                lines, members = self.package(build, fetched)
                self.assertIn(f"dev: package: the embedding model from {source}", lines)
                shipped = sorted(n for n in members if n.startswith("embedding/") and
                                 members[n] is not None)
                self.assertEqual(shipped, sorted("embedding/" + n for n in FIVE))
                for name in FIVE:
                    self.assertEqual(members["embedding/" + name], (STAND_IN / name).read_bytes())
                self.assertIn("tessaloom-host", members)

    def test_without_the_files_the_output_says_so_and_no_embedding_folder_is_packed(self):
        cases = [
            ("absent", [], FIVE),
            ("incomplete", FIVE[:4], ["model_optimized.onnx"]),
        ]
        for what, present, missing in cases:
            with self.subTest(what):
                build = self.build_folder(what)
                self.model_folder(build / "src" / "app" / "embedding", present)
                fetched = self.model_folder(build.parent / "fetched", present)
                lines, members = self.package(build, fetched)
                said = [line for line in lines
                        if line.startswith("dev: package: without the embedding model")]
                self.assertEqual(len(said), 1, lines)
                self.assertIn(f"(missing in {fetched}: {' '.join(missing)})", said[0])
                self.assertIn("run scripts/dev model", said[0])
                self.assertEqual([n for n in members if n.startswith("embedding")], [])
                self.assertIn("tessaloom-host", members)


if __name__ == "__main__":
    unittest.main()
