"""Errors in words, in the real window: every failure a person meets reads as a sentence of
the page's language, and the command's own text (a code, a status, a provider's message)
waits behind a closed "Details" line. Shown with a damaged Word document (a real .docx cut
short), "Open folder" on a computer without a program that shows folders, the model test
without a key and after the provider refused the key, and "Check for updates" with no
server set, in English and in Chinese; an error in the banner stays on its own page."""

import shutil
import unittest

import harness
import kb_support


def details_text(app, css):
    """Opens the Details line under `css` as a person would and returns what it holds."""
    app.click(f"{css} .error-details summary")
    return harness.text(app.visible(f"{css} .error-details code"))


class NoOpenerProfile(harness.Profile):
    """A computer without a program that shows folders: nothing on PATH opens them."""

    def env(self):
        env = super().env()
        empty = self.dir / "no-opener"
        empty.mkdir(exist_ok=True)
        env["PATH"] = str(empty)
        return env


class ErrorsInWords(kb_support.KbTest):
    profile_class = NoOpenerProfile

    def test_a_damaged_docx_and_open_folder_without_an_opener(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        kb_support.create_kb(app, "Reports")
        files = self.profile.dir / "reports"
        files.mkdir()
        damaged = kb_support.damaged_docx(files / "quarterly.docx")
        chapter = files / "ch01.en.html"
        shutil.copy(harness.DEBMAKE / "ch01.en.html", chapter)
        self.profile.answer_dialog([damaged, chapter])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "1 indexed, 1 failed")

        app.click("#kb-run-errors summary")
        problem = app.wait_text("#kb-run-errors li", "This Word document seems damaged")
        self.assertIn("quarterly.docx", problem)
        self.assertNotIn("invalid docx", problem)
        self.assertIn("invalid docx", details_text(app, "#kb-run-errors li"))
        app.screenshot("words-run-problems")

        kb_support.click_in_row(app, "quarterly.docx", ".doc-name")
        app.wait_text("#doc-error-text", "This Word document seems damaged: it is not a "
                      "readable .docx file.")
        self.assertNotIn("invalid docx", harness.text(app.find("#doc-error")))
        self.assertNotIn("(", harness.text(app.find("#doc-error-text")))
        self.assertIn("invalid docx", details_text(app, "#doc-error"))
        app.screenshot("words-doc-damaged")

        # No program shows folders here: said so, the system's text behind Details.
        app.click("#doc-open-folder")
        app.wait_text("#banner-text", "No program to show folders was found on this computer")
        self.assertNotIn("No such file", harness.text(app.find("#banner-text")))
        app.click("#banner-details summary")
        app.wait_text("#banner-details code", "No such file or directory")
        app.screenshot("words-open-folder")
        # The error belongs to the Knowledge Base page: it is gone on the next page.
        app.go("chat")
        app.wait_for(lambda d: not app.find("#banner").is_displayed(),
                     message="the banner followed to another page")
        app.go("library")
        self.assertFalse(app.find("#banner").is_displayed())

    def test_model_test_and_update_check_in_words(self):
        app = self.start_app()
        # A model configured without its key: nothing is sent, and the page says so.
        app.go("models")
        harness.Select(app.visible("#m-provider")).select_by_value("compatible")
        app.type("#m-endpoint", self.server.endpoint)
        app.type("#m-model", "test-model")
        app.click("#m-test")
        result = app.wait_text("#m-test-result", "The model was not asked.")
        self.assertIn("No request was sent: the API key is empty. Enter the key above, then "
                      "test again.", result)
        self.assertNotIn("api_key_missing", result)
        self.assertNotIn("failed to answer", result)
        self.assertEqual(self.server.posted("/v1/chat/completions"), [])
        self.assertIn("api_key_missing", details_text(app, "#m-test-result"))
        app.screenshot("words-model-test-no-key")

        # The provider refuses the key: the sentence for it, the status and the provider's
        # message behind Details, never its raw reply.
        self.server.fail_with(401)
        app.type("#m-apiKey", "sk-wrong-key-0000")
        app.click("#m-test")
        result = app.wait_text("#m-test-result", "The chat provider refused the API key (401).")
        self.assertNotIn("auth_401", result)
        detail = details_text(app, "#m-test-result")
        self.assertEqual(detail, "HTTP 401 · Incorrect API key provided")
        app.screenshot("words-model-test-401")

        # Updates with no server set: which page and which field, never a page that is not there.
        app.go("prefs")
        app.click(".update-buttons button")
        said = app.wait_text("#update-error", "no server URL is set")
        self.assertIn("Enter it on the Model Settings page, under “Server and documents”.",
                      said)
        self.assertNotIn("Settings first", said)
        self.assertNotIn("gateway_not_configured", said)
        self.assertIn("gateway_not_configured", details_text(app, ".update-panel"))
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                  app.find(".update-panel"))
        app.screenshot("words-update-no-server")

        harness.Select(app.find("#pref-lang")).select_by_value("zh")
        app.click(".update-buttons button")
        said = app.wait_text("#update-error", "尚未设置服务器地址")
        self.assertIn("请在“模型设置”页面的“服务器与文档”中填写。", said)
        app.go("models")
        app.click("#m-test")
        app.wait_text("#m-test-result", "对话服务商拒绝了 API 密钥（401）")
        app.screenshot("words-model-test-401-zh")
        app.go("prefs")
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                  app.find(".update-panel"))
        app.screenshot("words-update-no-server-zh")


if __name__ == "__main__":
    unittest.main()
