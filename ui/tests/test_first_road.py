"""No dead end on the road to a first answer, in English, Chinese and Japanese: files added
while nothing can embed them are held back with the hashing embedder offered, and a run that
failed for the missing model names it and is not shown as a success; a keyless local chat
server is told that the key field takes any text, the model list that was never asked for
says so as the test does, and a later success takes the earlier failures away; a page of a
document is shown without its runs of blank lines, and the document list keeps the order
the person chose."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
import kb_support
from harness import DEBMAKE

# The language, the page's lang attribute, and words each changed text holds.
LANGUAGES = [
    ("zh", "zh-CN", {"embedder": "哈希嵌入器", "required": "必填", "noKey": "API 密钥为空"}),
    ("ja", "ja", {"embedder": "ハッシュ埋め込み", "required": "必須", "noKey": "API キーが空"}),
]


class FirstRoad(kb_support.KbTest):
    def test_files_wait_for_an_embedder_and_a_failed_run_names_the_missing_model(self):
        app = self.start_app()
        app.go("library")
        app.visible("#first-run")
        kb_support.create_kb(app, "Manual")
        chapter = self.profile.folder("chapters") / "ch01.en.html"
        chapter.write_bytes((DEBMAKE / "ch01.en.html").read_bytes())

        # Files that reached the index without a model (added before it went missing, say):
        # each failure names the model, and the run is not a success.
        kb_id = app.call("kb_list")[0]["id"]
        app.call("doc_import", {"kbId": kb_id, "paths": [str(chapter)]})
        app.visible('#kb-run-state[data-state="failed"]')
        app.wait_text("#kb-run-text", "Nothing was indexed: 1 failed")
        self.assertNotIn("Indexing done", harness.text(app.find("#kb-run-text")))
        color = app.driver.execute_script(
            "return getComputedStyle(document.getElementById('kb-run-state')).color")
        ok = app.driver.execute_script(
            "return getComputedStyle(document.documentElement).getPropertyValue('--ok')")
        self.assertNotEqual(color, ok)
        app.click("#kb-run-errors summary")
        app.wait_text("#kb-run-errors", "The local embedding model is not installed")
        kb_support.click_in_row(app, "ch01.en.html", ".doc-name")
        app.wait_text("#doc-error-text", "The local embedding model is not installed")
        app.screenshot("kb-run-without-model")
        app.click("#doc-back")

        # A mount is held back before the folder is asked for; Cancel leaves everything so.
        answers_before = self.profile.answers.read_text()
        app.click("#kb-mount")
        said = harness.text(app.visible("#confirm-no-embedder"))
        self.assertIn("The local embedding model is not installed", said)
        self.assertIn("Use the hashing embedder and go on", said)
        app.screenshot("kb-no-embedder")
        app.click("#confirm-no-embedder-cancel")
        app.wait_for(lambda d: not d.find_elements(By.ID, "confirm-no-embedder"))
        self.assertFalse(app.find_all("#scan-mount"))
        self.assertEqual(self.profile.answers.read_text(), answers_before)
        self.assertEqual(app.call("settings_get_all")["embed_provider"], "local-onnx")

        # Held back in the other languages too.
        for lang, tag, words in LANGUAGES:
            with self.subTest(lang=lang):
                harness.switch_language(app, lang, tag)
                app.go("library")
                app.click("#kb-import")
                app.wait_text("#confirm-no-embedder", words["embedder"])
                app.screenshot(f"kb-no-embedder-{lang}")
                app.click("#confirm-no-embedder-cancel")
                app.wait_for(lambda d: not d.find_elements(By.ID, "confirm-no-embedder"))
        harness.switch_language(app, "en", "en")
        app.go("library")

        # Accepted, the hashing embedder is set and the files are asked for and indexed.
        self.profile.answer_dialog([chapter])
        app.click("#kb-import")
        app.click("#confirm-no-embedder-ok")
        kb_support.wait_run_done(app, "1 indexed")
        self.assertEqual(app.call("settings_get_all")["embed_provider"], "hash")
        app.wait_for(lambda d: not d.find_element(By.ID, "first-run").is_displayed())
        kb_support.wait_status(app, "ch01.en.html", "indexed")

    def test_a_keyless_local_server_and_earlier_failures_that_go(self):
        app = self.start_app()
        # The audit package comes from the server: with none set, that is said at once,
        # before any file is asked for.
        app.go("audit")
        app.click("#audit-package")
        app.wait_text("#banner-text", "No server URL is set.")

        app.go("models")
        Select(app.visible("#m-provider")).select_by_value("compatible")
        app.wait_for(lambda d: "127.0.0.1" in d.find_element(By.ID, "m-endpoint")
                     .get_attribute("value"))
        # Where the key is entered, the page says it is needed and what a keyless server takes.
        hint = harness.text(app.find("#m-apiKey").find_element(By.XPATH, "..")
                            .find_element(By.CSS_SELECTOR, ".hint"))
        self.assertIn("Required", hint)
        self.assertIn("A server that needs no key takes any text", hint)
        app.type("#m-endpoint", self.server.endpoint)
        app.type("#m-model", "test-model")

        app.click("#m-test")
        app.wait_text("#m-test-result", "No request was sent: the API key is empty.")
        app.click("#m-fetch")
        fetched = app.wait_text("#m-fetch-result", "No request was sent: the API key is empty.")
        self.assertNotIn("listed no models", fetched)
        self.assertEqual(app.find("#m-fetch-result").get_attribute("data-sent"), "false")
        app.screenshot("model-settings-no-key")

        # Any text as the key, saved: the two failures go, and the list is fetched.
        app.type("#m-apiKey", "none")
        app.click("#m-save")
        app.visible('#m-apiKey[data-stored="1"]')
        app.wait_for(lambda d: not d.find_elements(By.ID, "m-test-result"))
        self.assertFalse(app.find_all("#m-fetch-result"))
        app.click("#m-fetch")
        app.wait_text("#m-fetch-count", "2 models found.")

        # A failed test goes once the list comes back after it.
        self.server.fail_with(401)
        app.click("#m-test")
        app.wait_text("#m-test-result", "The test failed.")
        app.click("#m-fetch")
        app.wait_text("#m-fetch-count", "2 models found.")
        app.wait_for(lambda d: not d.find_elements(By.ID, "m-test-result"))
        app.screenshot("model-settings-keyless-fetched")

        app.click("#m-key-remove")
        app.visible('#m-apiKey[data-stored=""]')
        for lang, tag, words in LANGUAGES:
            with self.subTest(lang=lang):
                harness.switch_language(app, lang, tag)
                app.go("models")
                app.visible("#m-apiKey")
                app.click("#m-fetch")
                app.wait_text("#m-fetch-result", words["noKey"])
                self.assertIn(words["required"], harness.text(app.find("#page-models")))
                app.screenshot(f"model-settings-no-key-{lang}")

    def test_a_page_without_runs_of_blank_lines_and_the_order_of_the_list(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        kb_support.create_kb(app, "Notes")
        folder = self.profile.folder("notes")
        note = folder / "spaced.txt"
        note.write_text("The first paragraph.\n" + "\n" * 60 + "   \n" * 20 +
                        "The second paragraph,\n  indented on its second line.\n" + "\n" * 40)
        (folder / "alpha.txt").write_text("A short note.\n")
        damaged = kb_support.damaged_docx(folder / "zulu.docx")
        self.profile.answer_dialog([damaged, note, folder / "alpha.txt"])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "2 indexed, 1 failed")

        # The list is in the order of the names, or of the status with problems first.
        def names(d):
            return [harness.text(el) for el in
                    d.find_elements(By.CSS_SELECTOR, "#doc-viewport .doc-row .doc-name")]
        app.wait_for(lambda d: names(d) == ["alpha.txt", "spaced.txt", "zulu.docx"],
                     message="the list is not in the order of the names")
        Select(app.find("#doc-sort")).select_by_value("status")
        app.wait_for(lambda d: names(d) == ["zulu.docx", "alpha.txt", "spaced.txt"],
                     message="the list is not in the order of the status")
        app.screenshot("kb-sorted-by-status")
        Select(app.find("#doc-sort")).select_by_value("name")
        app.wait_for(lambda d: names(d) == ["alpha.txt", "spaced.txt", "zulu.docx"])

        kb_support.click_in_row(app, "spaced.txt", ".doc-name")
        page = app.visible(".page-text p")
        self.assertEqual(harness.text(page), "The first paragraph.\n\nThe second paragraph,\n"
                         "  indented on its second line.")
        line = app.driver.execute_script(
            "return parseFloat(getComputedStyle(arguments[0]).lineHeight)", page)
        self.assertLess(page.size["height"], 6 * line)
        # The stored page keeps the text as it came.
        doc_id = app.find("#doc-view").get_attribute("data-doc-id")
        [stored] = app.call("doc_pages", {"docId": doc_id})
        self.assertIn("\n" * 60, stored["text"])
        app.screenshot("kb-page-text")


if __name__ == "__main__":
    unittest.main()
