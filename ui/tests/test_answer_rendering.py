"""An answer in the real window: drawn from its Markdown (inline code, emphasis, lists,
headings, code blocks, links as text) with its [n] citations still links, nothing the model
writes taken as markup; and an answer that keeps streaming into its conversation while the
knowledge base it was asked of is deleted on the other page."""

import unittest

from selenium.webdriver.common.by import By

import harness

DOCS = ["ch01.en.html", "ch02.en.html"]

MARKDOWN = [
    "## Packaging\n\nThe `debian/rules` file is **central** to the build [1]. ",
    "It is *a makefile*.\n\n- first `dh` runs\n- then the [policy](https://www.debian.org/doc/) "
    "applies [2]\n\n",
    "```sh\ndebuild -us -uc <b>not bold</b>\n```\n\n<img src=x onerror=alert(1)> stays text.",
]


class AnswerRendering(harness.WindowTest):
    def ready(self, app, name="Guide"):
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, name, self.profile.documents(DOCS))
        harness.configure_chat_model(app, self.server.endpoint, "sk-test-key-0001")

    def answer(self, app):
        return app.visible('.msg.assistant[data-trace-id^="tr_"]')

    def test_markdown_is_drawn_as_elements_with_citations_as_links(self):
        app = self.start_app()
        self.ready(app)
        app.go("chat")
        self.server.stream(MARKDOWN)
        app.type("#question", "How is a package built?")
        app.click("#send")
        # While it streams, what came so far is drawn already.
        self.server.release(0)
        app.wait_for(lambda d: d.find_elements(
            By.CSS_SELECTOR, ".msg.assistant.streaming .msg-body code"))
        self.assertEqual(harness.text(app.find(".msg.streaming .msg-body code")), "debian/rules")
        self.server.release_all()
        answer = self.answer(app)
        body = answer.find_element(By.CSS_SELECTOR, ".msg-body")
        app.screenshot("chat-markdown-answer")

        def shown(css):
            return [harness.text(el) for el in body.find_elements(By.CSS_SELECTOR, css)]

        self.assertEqual(shown(".md-heading"), ["Packaging"])
        self.assertEqual(shown("p > code"), ["debian/rules"])
        self.assertEqual(shown("strong"), ["central"])
        self.assertEqual(shown("em"), ["a makefile"])
        self.assertEqual(len(body.find_elements(By.CSS_SELECTOR, "ul > li")), 2)
        self.assertEqual(shown("li code"), ["dh"])
        self.assertEqual(shown("pre code"), ["debuild -us -uc <b>not bold</b>"])
        # A link is text with its address beside it, never followed.
        self.assertEqual(shown(".md-link"), ["policy"])
        self.assertFalse(body.find_elements(By.CSS_SELECTOR, "a:not(.cite)"))
        self.assertIn("(https://www.debian.org/doc/)", harness.text(body))
        # What the model wrote as markup is shown as the text it is.
        self.assertFalse(body.find_elements(By.CSS_SELECTOR, "b, img"))
        self.assertIn("<img src=x onerror=alert(1)> stays text.", harness.text(body))
        self.assertNotIn("**", harness.text(body))
        self.assertNotIn("`", harness.text(body))
        # The citations still lead to their passages.
        self.assertEqual([c.get_attribute("data-n") for c in
                          body.find_elements(By.CSS_SELECTOR, "a.cite")], ["1", "2"])
        # The list below starts closed: [2] opens it at its passage.
        self.assertIsNone(answer.find_element(By.CSS_SELECTOR, "details.sources")
                          .get_attribute("open"))
        app.press(body.find_element(By.CSS_SELECTOR, 'a.cite[data-n="2"]'))
        app.visible('.passage.lit[data-n="2"]')

    def test_an_answer_streams_on_while_its_knowledge_base_is_deleted(self):
        app = self.start_app()
        self.ready(app, "Doomed")
        app.go("chat")
        self.server.stream(["The debmake command ", "creates template files [1]. ",
                            "It also fills in debian/control."])
        question = "What does debmake create?"
        app.type("#question", question)
        app.click("#send")
        self.server.release(0)
        app.wait_text(".msg.assistant.streaming .msg-body", "The debmake command")

        # On the other page, the knowledge base goes while the answer is being written.
        app.go("library")
        app.click("#kb-delete")
        app.click("#confirm-kb-delete-ok")
        app.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#kb-list .item"))
        app.go("chat")

        # The open conversation keeps its question and what was written so far ...
        app.wait_text("#messages .msg.user", question)
        app.wait_text(".msg.assistant.streaming .msg-body", "The debmake command")
        # ... goes on streaming, and says that its knowledge base was removed.
        self.server.release(1)
        app.wait_text(".msg.assistant.streaming .msg-body", "creates template files")
        app.wait_text("#chat-kb-gone", "knowledge base of this conversation was removed")
        self.server.release(2)
        answer = self.answer(app)
        self.assertIn("fills in debian/control", harness.text(answer))
        self.assertEqual(len(app.find_all("#messages .msg")), 2)
        app.wait_text("#session-list .item.active", "What does debmake create")
        app.screenshot("chat-kb-removed-while-streaming")

        # The stored conversation is the one shown.
        [session] = app.call("session_list")
        self.assertEqual([m["role"] for m in session["messages"]], ["user", "assistant"])
        self.assertIn("fills in debian/control", session["messages"][1]["content"])
        # Opened again, it still shows both, and the notice.
        app.click("#new-chat")
        app.click("#session-list .item")
        app.wait_text("#messages .msg.assistant", "fills in debian/control")
        self.assertTrue(app.find("#chat-kb-gone").is_displayed())

    def test_a_long_table_and_a_deep_list_go_on_as_plain_text_and_say_so(self):
        """Past 200 rows of a table and 12 levels of a list the rest of that block is plain
        text, every word of it there and its citations still links, with a line saying what
        was not drawn; the Markdown after the block is drawn again."""
        rows = [f"| {i} | debhelper | row {i} [1] |" for i in range(260)]
        levels = [f"{'  ' * i}- level {i} [2]" for i in range(16)]
        text = ("A long table:\n\n| Step | Helper | Note |\n|---|---|---|\n" +
                "\n".join(rows) + "\n\nAfter the **table**.\n\n" + "\n".join(levels) +
                "\n\nAfter the **list**.")
        app = self.start_app()
        self.ready(app)
        app.go("chat")
        self.server.stream([text[:2000], text[2000:9000], text[9000:]])
        app.type("#question", "Which helpers run?")
        app.click("#send")
        self.server.release_all()
        body = self.answer(app).find_element(By.CSS_SELECTOR, ".msg-body")
        app.wait_for(lambda d: not body.find_elements(By.CSS_SELECTOR, ".md-waiting"))
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                  app.find(".md-note"))
        app.screenshot("chat-table-past-its-bounds")

        self.assertEqual(len(body.find_elements(By.CSS_SELECTOR, "table tbody tr")), 200)
        self.assertEqual(
            [(n.get_attribute("data-plain"), harness.text(n))
             for n in body.find_elements(By.CSS_SELECTOR, ".md-note")],
            [("table", "This table has more than 200 rows; the rows after them are shown "
                       "as plain text."),
             ("depth", "This list goes deeper than 12 levels; from here on it is shown as "
                       "plain text.")])
        plain = [harness.text(p) for p in body.find_elements(By.CSS_SELECTOR, ".md-plain")]
        self.assertTrue(plain[0].startswith("| 200 | debhelper | row 200 [1] |"), plain[0])
        self.assertIn("| 259 | debhelper | row 259 [1] |", plain[0])
        self.assertIn("level 15 [2]", plain[-1])
        self.assertTrue(all(p.find_elements(By.CSS_SELECTOR, "a.cite")
                            for p in body.find_elements(By.CSS_SELECTOR, ".md-plain")))
        # Twelve levels of the list are lists, and after each block Markdown is drawn again.
        self.assertTrue(body.find_elements(By.CSS_SELECTOR, " ".join(["ul"] * 12) + " li"))
        self.assertFalse(body.find_elements(By.CSS_SELECTOR, " ".join(["ul"] * 13)))
        self.assertEqual([harness.text(b) for b in body.find_elements(By.CSS_SELECTOR, "strong")],
                         ["table", "list"])


if __name__ == "__main__":
    unittest.main()
