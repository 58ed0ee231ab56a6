"""How an answer that did not end normally reads, and where it leads: an answer made
without the model (the provider refused the key, or failed with a server error) has a band
of its own instead of a verdict on the documents, links to Model Settings and asks the same
question again without retyping; a cited passage opens the document view at that passage;
an answer stopped while it streamed is marked as stopped in the conversation and on the
Audit page, also after a restart. Each view is left as a screenshot in three languages."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness

# The words of each language that must show, and English that must not, on its pages.
LANGS = {
    "zh": {"passages": "模型没有作答", "stopped": "已停止", "askAgain": "重新提问",
           "audit": "已停止"},
    "ja": {"passages": "モデルは回答しませんでした", "stopped": "停止しました",
           "askAgain": "もう一度質問", "audit": "停止"},
}


def answers(app):
    return app.find_all('.msg.assistant[data-trace-id^="tr_"]')


def ask(app, question):
    before = len(answers(app))
    app.type("#question", question)
    app.click("#send")
    app.wait_for(lambda d: len(answers(app)) > before, message="no answer came")
    return answers(app)[-1]


def set_language(app, lang):
    app.go("prefs")
    Select(app.visible("#pref-lang")).select_by_value(lang)


def no_english(test, el):
    """`el` holds no English word (the texts checked hold no user data; "API" is a name)."""
    words = [w for w in harness.text(el).replace("\n", " ").split(" ")
             if w.isascii() and w.isalpha() and len(w) > 3]
    test.assertEqual(words, [], harness.text(el))


class AnswerOutcomes(harness.WindowTest):
    def setUp(self):
        super().setUp()
        self.app = self.start_app()
        harness.first_run_to_hashing(self.app)
        harness.create_and_mount(self.app, self.profile, "Packaging",
                                 self.profile.documents(["ch01.en.html", "ch04.en.html"]))
        harness.configure_chat_model(self.app, self.server.endpoint, "sk-outcomes")
        self.app.go("chat")

    def test_a_failed_answer_has_its_own_band_and_leads_on(self):
        app = self.app
        question = "Which command builds the package with debuild?"
        for status, reason in ((500, "provider_5xx"), (401, "auth_401")):
            with self.subTest(status=status):
                self.server.fail_with(status)
                answer = ask(app, question)
                self.assertEqual(answer.find_element(By.CSS_SELECTOR, ".degraded")
                                 .get_attribute("data-reason"), reason)
                band = answer.find_element(By.CSS_SELECTOR, ".trust")
                # The passages alone, not a verdict on the documents, and no score.
                self.assertEqual(band.get_attribute("data-band"), "passages")
                self.assertIn("The model did not answer: these are the passages alone",
                              harness.text(band))
                self.assertEqual(band.find_elements(By.CSS_SELECTOR, ".trust-score"), [])
                self.assertNotIn("relied on", harness.text(answer))
                self.assertNotIn("Not supported by your documents", harness.text(answer))
                self.assertGreater(len(answer.find_elements(By.CSS_SELECTOR, ".passage")), 0)
        app.screenshot("chat-failed-answer")

        # Model Settings is one click away.
        app.press(answers(app)[-1].find_element(By.CSS_SELECTOR, ".open-models"))
        app.visible("#page-models")
        app.go("chat")

        # Asked again from the failed answer: the same question, nothing typed.
        self.server.stream(["Run debuild in the source tree [1]."])
        self.server.release_all()
        before = len(answers(app))
        asked = len(self.server.posted("/v1/chat/completions"))
        app.press(answers(app)[-1].find_element(By.CSS_SELECTOR, ".ask-again"))
        app.wait_for(lambda d: len(answers(app)) > before, message="asking again gave no answer")
        self.assertIn(question, self.server.posted("/v1/chat/completions")[asked]["body"]
                      ["messages"][-1]["content"])
        user_rows = app.find_all(".msg.user .msg-body")
        self.assertEqual(harness.text(user_rows[-1]), question)
        self.assertEqual(app.find("#question").get_attribute("value"), "")
        answer = answers(app)[-1]
        self.assertIn("Run debuild in the source tree", harness.text(answer))
        band = answer.find_element(By.CSS_SELECTOR, ".trust")
        self.assertIn(band.get_attribute("data-band"),
                      ["supported", "partial", "weak", "insufficient"])
        self.assertIn("evidence behind the answer", harness.text(band))
        self.assertNotIn("relied on", harness.text(band))
        app.screenshot("chat-answer-band")

        # [1] lights its passage; from there the document opens at that passage.
        app.press(answer.find_element(By.CSS_SELECTOR, "a.cite"))
        passage = answer.find_element(By.CSS_SELECTOR, '.passage[data-n="1"]')
        app.wait_for(lambda d: "lit" in passage.get_attribute("class"))
        name = harness.text(passage.find_element(By.CSS_SELECTOR, ".passage-doc"))
        app.press(passage.find_element(By.CSS_SELECTOR, ".passage-view"))
        app.visible("#page-library")
        lit = app.visible("#chunk-list .chunk.lit")
        chunk_id = app.driver.execute_script(
            "return arguments[0].dataset.chunkId", lit)
        stored = [e for e in app.call("session_list")[0]["messages"]
                  if e["role"] == "assistant"][-1]["evidence"][0]
        self.assertEqual(chunk_id, stored["chunkId"])
        self.assertIn(name, app.driver.execute_script(
            "return document.getElementById('view-other').innerText"))
        app.screenshot("doc-from-citation")

        for lang, words in LANGS.items():
            set_language(app, lang)
            app.go("chat")
            failed = app.visible(".msg.assistant .trust[data-band='passages']")
            app.wait_for(lambda d, w=words: w["passages"] in harness.text(failed))
            holder = failed.find_element(By.XPATH, "..")
            self.assertIn(words["askAgain"], harness.text(holder))
            no_english(self, holder.find_element(By.CSS_SELECTOR, ".degraded"))
            no_english(self, failed)
            app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", holder)
            app.screenshot(f"chat-failed-answer-{lang}")
            answer = answers(app)[-1]
            app.driver.execute_script("arguments[0].scrollIntoView({block: 'end'})", answer)
            no_english(self, answer.find_element(By.CSS_SELECTOR, ".trust"))
            app.screenshot(f"chat-answer-band-{lang}")
            app.press(answer.find_element(By.CSS_SELECTOR, "details.sources summary"))
            app.press(answer.find_element(By.CSS_SELECTOR, ".passage-view"))
            app.visible("#chunk-list .chunk.lit")
            app.screenshot(f"doc-from-citation-{lang}")

    def test_a_stopped_answer_is_marked_also_after_a_restart(self):
        app = self.app
        answer = harness.stop_mid_stream(
            app, self.server, "Show the steps as a table",
            ["| Step | Command |\n|---|---|\n| 1 | debmake ", "|\n", "| 2 |"], shown="debmake")

        def marked(answer):
            self.assertIn("stopped", answer.get_attribute("class"))
            self.assertIn("Stopped.", harness.text(answer.find_element(By.CSS_SELECTOR,
                                                                       ".stopped-note")))
            band = answer.find_element(By.CSS_SELECTOR, ".trust")
            self.assertEqual(band.get_attribute("data-band"), "stopped")
            self.assertEqual(band.find_elements(By.CSS_SELECTOR, ".trust-score"), [])

        marked(answer)
        self.assertNotIn("| 2 |", harness.text(answer))
        app.screenshot("chat-stopped")
        trace_id = answer.get_attribute("data-trace-id")
        app.go("audit")
        app.visible(f'.trace-row[data-trace-id="{trace_id}"]')
        app.wait_text(f'.trace-row[data-trace-id="{trace_id}"] .trace-status', "Stopped")

        app = self.restart_app()
        app.go("chat")
        app.click("#session-list .item")
        marked(app.visible('.msg.assistant[data-trace-id^="tr_"]'))
        app.go("audit")
        app.wait_text(f'.trace-row[data-trace-id="{trace_id}"] .trace-status', "Stopped")
        app.click(f'.trace-row[data-trace-id="{trace_id}"]')
        app.wait_text("#trace-result", "You stopped the answer")
        app.screenshot("audit-stopped")

        for lang, words in LANGS.items():
            set_language(app, lang)
            app.go("chat")
            answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
            app.wait_text(".stopped-note", words["stopped"])
            no_english(self, answer.find_element(By.CSS_SELECTOR, ".stopped-note"))
            no_english(self, answer.find_element(By.CSS_SELECTOR, ".trust"))
            app.screenshot(f"chat-stopped-{lang}")
            app.go("audit")
            app.wait_text(f'.trace-row[data-trace-id="{trace_id}"] .trace-status', words["audit"])
            app.screenshot(f"audit-stopped-{lang}")


if __name__ == "__main__":
    unittest.main()
