"""Stopping an answer while it streams (its new conversation listed from the first piece
on), and files dropped onto the window going into the open knowledge base."""

import unittest

from selenium.common.exceptions import WebDriverException

from selenium.webdriver.common.by import By

import harness


class StopAndDrop(harness.WindowTest):
    def test_the_title_bar_close_button_ends_the_application(self):
        app = self.start_app()
        button = app.visible("#win-close")
        try:
            button.click()
        except WebDriverException:
            pass  # the window went away while the click was being answered
        self.assertTrue(self.profile.wait_until_closed(), "the application ran on")
        self.stop_app()
        app = self.start_app("app-again")
        app.visible("#chat-welcome")

    def test_stop_ends_a_streaming_answer(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, "sk-stop")
        app.go("chat")

        def listed_while_streaming():
            # The new conversation is listed, and open, while its first answer streams.
            app.visible('#session-list .item.active[title="What does debmake create?"]')
            self.assertEqual(app.find("#chat-title").get_attribute("title"),
                             "What does debmake create?")

        answer = harness.stop_mid_stream(
            app, self.server, "What does debmake create?",
            ["First part of the answer. ", "Never shown.", "Nor this."],
            shown="First part of the answer.", while_streaming=listed_while_streaming)
        self.assertIn("First part of the answer.", harness.text(answer))
        self.assertNotIn("Nor this.", harness.text(answer))
        self.assertTrue(app.find("#send").is_enabled())

    def test_dropped_files_are_added_to_the_open_knowledge_base(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        app.type("#kb-create-name", "Dropped")
        app.click("#kb-create-button")
        app.wait_text("#kb-name", "Dropped")
        folder = self.profile.documents(["ch05.en.html", "ch06.en.html"])
        # What the shell sends when files are dropped onto the window.
        app.call("event:emit", {"event": "window:file-drop", "payload": {
            "paths": [str(folder / "ch05.en.html"), str(folder / "ch06.en.html")]}})
        app.visible('#kb-run-state[data-state="done"]')
        app.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR,
                                                   ".doc-row .status-indexed")) == 2)
        names = sorted(harness.text(e) for e in app.find_all(".doc-row .doc-name"))
        self.assertEqual(names, ["ch05.en.html", "ch06.en.html"])


if __name__ == "__main__":
    unittest.main()
