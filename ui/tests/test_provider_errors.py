"""Answers the model did not write: without an API key, and with a key the provider
refuses (401). Each shows its reason in words, keeps its evidence, and the key appears
nowhere on the page, in the page's storage or in the preferences file."""

import json
import unittest

from selenium.webdriver.common.by import By

import harness

KEY = "sk-must-never-show-9f3c"


class ProviderErrors(harness.WindowTest):
    def ask(self, app, question):
        before = len(app.find_all('.msg.assistant[data-trace-id^="tr_"]'))
        app.type("#question", question)
        app.click("#send")
        app.wait_for(lambda d: len(d.find_elements(
            By.CSS_SELECTOR, '.msg.assistant[data-trace-id^="tr_"]')) > before)
        return app.find_all('.msg.assistant[data-trace-id^="tr_"]')[-1]

    def test_no_key_then_a_refused_key_give_degraded_answers_with_their_reasons(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Packaging",
                                 self.profile.documents(["ch01.en.html", "ch04.en.html"]))

        app.go("chat")
        answer = self.ask(app, "How do I build the package with debuild?")
        note = answer.find_element(By.CSS_SELECTOR, ".degraded")
        self.assertEqual(note.get_attribute("data-reason"), "no_api_key")
        self.assertIn("No API key is set for the chat model", harness.text(note))
        self.assertGreater(len(answer.find_elements(By.CSS_SELECTOR, ".passage")), 0)
        self.assertIn("The model did not answer: these are the passages alone",
                      harness.text(answer))

        harness.configure_chat_model(app, self.server.endpoint, KEY)
        self.server.fail_with(401)
        app.go("chat")
        answer = self.ask(app, "Which command signs the package?")
        note = answer.find_element(By.CSS_SELECTOR, ".degraded")
        # The finished answer, much taller than the line that streamed, is shown from its
        # question on (or whole), rather than left hanging below the window's edge.
        app.wait_for(lambda d: d.execute_script(
            "const view = document.getElementById('chat-scroll').getBoundingClientRect();"
            "const answer = arguments[0].getBoundingClientRect();"
            "const asked = arguments[0].previousElementSibling.getBoundingClientRect();"
            "return asked.top >= view.top && (asked.top - view.top < 40 ||"
            " answer.bottom <= view.bottom)", answer),
            message="the new answer is not shown from its question on")
        self.assertEqual(note.get_attribute("data-reason"), "auth_401")
        self.assertIn("refused the API key (401)", harness.text(note))
        self.assertGreater(len(answer.find_elements(By.CSS_SELECTOR, ".passage")), 0)
        # The passages alone: no verdict on the documents.
        self.assertEqual(answer.find_element(By.CSS_SELECTOR, ".trust").get_attribute(
            "data-band"), "passages")
        self.assertEqual(self.server.requests[-1]["auth"], f"Bearer {KEY}")
        app.screenshot("chat-degraded")

        self.assertNotIn(KEY, app.page_source())
        self.assertNotIn(KEY, app.driver.execute_script(
            "return JSON.stringify(localStorage) + JSON.stringify(sessionStorage)"))
        for page in ("models", "library", "prefs"):
            app.go(page)
            self.assertNotIn(KEY, app.page_source())
        prefs = (self.profile.home / "Tessaloom" / "preferences.json").read_text()
        self.assertNotIn(KEY, prefs)
        self.assertEqual(json.loads(prefs)["chatModel"]["endpoint"], self.server.endpoint)

        # The Chinese reason of the same answer.
        app.go("prefs")
        from selenium.webdriver.support.ui import Select
        Select(app.visible("#pref-lang")).select_by_value("zh")
        app.go("chat")
        app.wait_text(".degraded[data-reason='auth_401']", "对话服务商拒绝了 API 密钥（401）")


if __name__ == "__main__":
    unittest.main()
