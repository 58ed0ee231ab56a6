"""Conversations beside the chat (rename, move to another knowledge base, archive,
delete) and starter questions before the first message."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness


class Conversations(harness.WindowTest):
    def answers(self, app):
        return app.find_all('.msg.assistant[data-trace-id^="tr_"]')

    def ask(self, app, question):
        before = len(self.answers(app))
        app.type("#question", question)
        app.click("#send")
        app.wait_for(lambda d: len(self.answers(app)) > before)

    def test_rename_move_archive_and_delete_a_conversation(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        app.type("#kb-create-name", "Second")
        app.click("#kb-create-button")
        app.wait_text("#kb-list", "Second")

        app.go("chat")
        Select(app.visible("#chat-kb")).select_by_visible_text("Guide")
        self.ask(app, "What is debmake?")
        self.ask(app, "And how do I start?")
        self.assertEqual(len(app.find_all("#messages .msg")), 4)
        app.wait_text("#session-list .item.active", "What is debmake?")

        app.click("#chat-rename-start")
        app.type("#chat-rename-name", "Getting started")
        app.click("#chat-rename-save")
        app.wait_text("#session-list .item.active", "Getting started")

        Select(app.find("#chat-kb")).select_by_visible_text("Second")
        app.wait_text("#session-list .item.active .item-sub", "Second")
        [session] = app.call("session_list")
        self.assertEqual((session["title"], len(session["messages"])), ("Getting started", 4))

        app.click("#chat-archive")
        app.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#session-list .item"))
        app.press(app.find("#show-archived"))
        app.wait_text("#session-list .item", "archived")
        self.assertTrue(app.call("session_list")[0]["archived"])

        app.click("#session-list .item")
        app.click("#chat-delete")
        app.wait_text("#confirm-chat-delete", "Getting started")
        app.screenshot("chat-confirm-delete")
        app.click("#confirm-chat-delete-ok")
        app.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#session-list .item"))
        self.assertEqual(app.call("session_list"), [])
        # With none left, the page is a new conversation again, untitled as the first was.
        app.visible("#chat-ready")
        app.wait_for(lambda d: not app.laid_out("#chat-title"))

    def test_conversations_alike_in_their_first_24_characters_are_told_apart(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        app.go("chat")
        questions = ["How do I use debmake to create a new package?",
                     "How do I use debmake to update an old package?"]
        # Before the first conversation the question box starts one, and "New conversation"
        # comes with it.
        for i, question in enumerate(questions):
            if i:
                app.click("#new-chat")
            self.ask(app, question)
        # The list is drawn again once the second conversation is stored, after its answer;
        # it is read in one go inside the wait, so a redraw in between is read again.
        def told_apart(d):
            items = app.find_all("#session-list .item")
            mores = [harness.text(i.find_element(By.CSS_SELECTOR, ".item-more"))
                     for i in items if i.find_elements(By.CSS_SELECTOR, ".item-more")]
            if len(items) != 2 or len(mores) != 2:
                return None
            names = {harness.text(i.find_element(By.CSS_SELECTOR, ".item-name")) for i in items}
            return names, set(mores), {i.get_attribute("title") for i in items}
        names, mores, titles = app.wait_for(told_apart, message="two conversations in the list")
        # The same title, then the rest of each question; the whole question on hover.
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names.pop().startswith("How do I use debmake to"))
        self.assertEqual(mores, {"…create a new package?", "…update an old package?"})
        self.assertEqual(titles, set(questions))
        app.screenshot("chat-sessions-alike")

    def test_starter_questions_before_the_first_message(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        app.go("chat")
        starter = app.visible("#starters .starter")
        question = harness.text(starter)
        self.assertTrue(question.endswith("?"), question)
        app.press(starter)
        app.wait_text("#messages .msg.user", question)
        app.visible('.msg.assistant[data-trace-id^="tr_"]')
        self.assertFalse(app.find("#starters").is_displayed())

    def test_a_models_lead_in_line_is_no_starter_question(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, "sk-starters")
        questions = ["What does debmake generate for a new Debian package?",
                     "Which files does debmake create in the debian directory?",
                     "How does dh_make differ from debmake?"]
        self.server.stream(["Here are three questions you could ask:\n",
                            "\n".join(questions) + "\n"])
        self.server.release_all()
        app.go("chat")
        app.visible("#starters .starter")
        self.assertTrue(self.server.posted("/v1/chat/completions"))
        shown = [harness.text(s) for s in app.find_all("#starters .starter")]
        self.assertNotIn("Here are three questions you could ask:", shown)
        self.assertFalse([q for q in shown if q.endswith(":")], shown)
        self.assertIn(shown[0], questions)
        app.screenshot("chat-starters")


if __name__ == "__main__":
    unittest.main()
