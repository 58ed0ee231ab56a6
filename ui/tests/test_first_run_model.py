"""A first run without the local embedding model: behind the Details of the Knowledge Base
page's notice, the folder the files go in and how to get them (the set-up step scripts/dev
model, or the model's files placed there by hand), in English, Simplified Chinese and
Japanese."""

import unittest

from selenium.webdriver.support.ui import Select

import harness

# The language, the page's lang attribute once it is switched, and words of the sentence.
LANGUAGES = [
    ("zh", "zh-CN", ["获取方法", "scripts/dev model", "约 490 MB", "model_optimized.onnx"]),
    ("ja", "ja", ["入手するには", "scripts/dev model", "約 490 MB", "model_optimized.onnx"]),
]


class FirstRunModel(harness.WindowTest):
    def test_the_notice_says_how_to_get_the_model_in_three_languages(self):
        app = self.start_app()
        app.go("library")
        notice = app.visible("#first-run")
        # Where the files go and how to get them wait behind Details.
        self.assertFalse(app.laid_out("#first-run-get"))
        app.click("#first-run-more summary")
        folder = str(harness.APP.resolve().parent / "embedding")
        self.assertIn(folder, harness.text(notice))
        self.assertEqual(
            harness.text(app.visible("#first-run-get")),
            "To get it, run the set-up step scripts/dev model, which downloads "
            "intfloat/multilingual-e5-small (about 490 MB), and build again; or put that "
            "model's files in this folder by hand, its onnx/model.onnx saved as "
            "model_optimized.onnx.")
        # The way out that needs no model stays beside it.
        self.assertTrue(app.find("#use-hashing").is_displayed())
        app.screenshot("library-first-run-model")

        for lang, tag, words in LANGUAGES:
            with self.subTest(lang=lang):
                app.go("prefs")
                Select(app.visible("#pref-lang")).select_by_value(lang)
                app.wait_for(lambda d: d.execute_script(
                    "return document.documentElement.lang") == tag)
                app.go("library")
                app.click("#first-run-more summary")
                sentence = harness.text(app.visible("#first-run-get"))
                for word in words:
                    self.assertIn(word, sentence)
                self.assertIn(folder, harness.text(app.find("#first-run")))
                app.screenshot(f"library-first-run-model-{lang}")


if __name__ == "__main__":
    unittest.main()
