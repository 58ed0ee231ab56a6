"""The main road in the real window: a first run without the local embedding model, the
switch to the hashing embedder, a mounted folder of real documents, a question answered by
a streaming chat model with citations and trust, a rating, and the conversation reopened
with its evidence after the application was started again."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness

DOCS = ["ch01.en.html", "ch02.en.html", "ch03.en.html"]
PIECES = ["The debmake command ", "creates the template files of a Debian source package [1]. ",
          "It guesses the license and fills in debian/control [2]."]


class FirstQuestion(harness.WindowTest):
    def test_window_opens_on_the_chat_page(self):
        app = self.start_app()
        tabs = [t.text for t in app.find_all(".tab")]
        self.assertEqual(tabs, ["Chat", "Knowledge Base", "Model Settings", "Audit",
                                "Preferences"])
        self.assertTrue(app.visible("#page-chat").is_displayed())
        # Nothing to choose or ask yet: no empty knowledge-base list, no title, conversations
        # or question box; the welcome says what to do.
        app.visible("#chat-welcome")
        self.assertFalse(app.find("#chat-kb").is_displayed())
        for css in ("#chat-title", "#question", "#new-chat"):
            self.assertFalse(app.laid_out(css), css)

    def test_first_question_from_mount_to_rating_and_back_after_a_restart(self):
        app = self.start_app()
        harness.first_run_to_hashing(app, shot="library-first-run")
        folder = self.profile.documents(DOCS)
        harness.create_and_mount(app, self.profile, "Debian packaging", folder)
        self.assertIn("Indexing done: 3 indexed.", harness.text(app.find("#kb-run-state")))
        app.screenshot("library")

        harness.configure_chat_model(app, self.server.endpoint, "sk-test-secret-4711")
        # The same loopback server is the service that ratings are sent to.
        harness.open_fold(app, "#s-card")
        app.type("#s-gateway", self.server.origin)
        app.click("#s-save")
        app.wait_for(lambda d: app.call("settings_get_all")["gateway_url"] == self.server.origin)
        app.screenshot("model-settings")

        app.go("chat")
        # A new conversation invites a question; the knowledge base that answers is chosen
        # beside its title.
        app.wait_text("#chat-ready", "Ask a question")
        self.assertEqual(Select(app.find("#chat-kb")).first_selected_option.text,
                         "Debian packaging")
        self.server.stream(PIECES)
        app.type("#question", "What does debmake do for a Debian source package?")
        app.click("#send")
        self.assertFalse(app.find("#chat-ready").is_displayed())
        # The deltas arrive one by one while the answer is written.
        self.server.release(0)
        app.wait_text(".msg.assistant.streaming .msg-body", "The debmake command")
        self.assertNotIn("template files", app.find(".msg.assistant.streaming").text)
        self.assertTrue(app.find("#stop").is_displayed())
        self.server.release(1)
        app.wait_text(".msg.assistant.streaming .msg-body", "template files")
        self.server.release(2)

        answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
        self.assertIn("fills in debian/control", answer.text)
        # Titled with the question's first 24 characters, the title shows that it goes on.
        app.wait_text("#chat-title", "What does debmake do for\u2026")
        app.wait_text("#session-list .item-name", "What does debmake do for\u2026")
        request = self.server.requests[-1]
        self.assertEqual(request["auth"], "Bearer sk-test-secret-4711")
        self.assertTrue(request["body"].get("stream"), request["body"])

        # Citations link to the numbered evidence passages, listed below the answer under a
        # closed summary that the reader opens.
        cites = answer.find_elements(By.CSS_SELECTOR, "a.cite")
        self.assertEqual([c.text for c in cites], ["[1]", "[2]"])
        sources = answer.find_element(By.CSS_SELECTOR, "details.sources")
        self.assertIsNone(sources.get_attribute("open"))
        app.press(sources.find_element(By.CSS_SELECTOR, "summary"))
        passages = answer.find_elements(By.CSS_SELECTOR, ".passage")
        self.assertGreaterEqual(len(passages), 2)
        self.assertTrue(harness.text(passages[0].find_element(By.CSS_SELECTOR, ".passage-doc"))
                        .endswith(".html"))
        app.press(cites[1])
        app.wait_for(lambda d: "lit" in passages[1].get_attribute("class"))

        # The trust band in words, not field names.
        trust = answer.find_element(By.CSS_SELECTOR, ".trust")
        band = trust.get_attribute("data-band")
        self.assertIn(band, ["supported", "partial", "weak", "insufficient"])
        # What the score measured, never a promise that the answer can be relied on.
        self.assertIn("rates the evidence behind the answer", trust.text.lower())
        self.assertNotIn("relied on", trust.text.lower())
        self.assertNotIn("citation", trust.text.lower().replace("cited", ""))
        app.screenshot("chat")

        # Down with a reason and a note, then a second click withdraws it.
        app.press(answer.find_element(By.CSS_SELECTOR, ".rate.down"))
        Select(app.visible(".rating-reason")).select_by_value("incomplete")
        app.type(".rating-note", "Misses the changelog step")
        app.click(".rating-send")
        app.wait_text(".rating", "not helpful")
        [row] = app.call("feedback_list")
        self.assertEqual((row["rating"], row["reason"], row["note"]),
                         ("down", "incomplete", "Misses the changelog step"))
        # Sent to the service after the save, without the note.
        app.wait_for(lambda d: self.server.posted("/api/v1/feedback"))
        sent = self.server.posted("/api/v1/feedback")[0]["body"]
        self.assertEqual((sent["rating"], sent["reason"]), ("down", "incomplete"))
        self.assertNotIn("note", sent)
        app.click(".rate.down.on")
        app.wait_text(".rating", "Was this answer helpful?")
        app.click(".rate.up")
        app.wait_text(".rating", "You found this answer helpful.")

        # After a restart the conversation comes back with its evidence, trust and rating.
        app = self.restart_app()
        app.go("chat")
        app.click("#session-list .item")
        answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
        self.assertIn("fills in debian/control", answer.text)
        self.assertEqual(len(answer.find_elements(By.CSS_SELECTOR, "a.cite")), 2)
        self.assertGreaterEqual(len(answer.find_elements(By.CSS_SELECTOR, ".passage")), 2)
        self.assertEqual(answer.find_element(By.CSS_SELECTOR, ".trust").get_attribute("data-band"),
                         band)
        self.assertIn("You found this answer helpful.", answer.text)
        self.assertNotIn("sk-test-secret-4711", app.page_source())
        app.screenshot("chat-reopened")


if __name__ == "__main__":
    unittest.main()
