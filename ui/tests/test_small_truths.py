"""What the window says matches what it shows. The quick search says how many hits it shows
and what it left out; the composer stays where it is while an answer streams, at the full
screen and at the smallest window; a web page's page view reads as paragraphs while its
stored text stays as extracted; the document list keeps its failures in the Problems list
after a later run went well, the opened list lines up with the run's line, and the type
names the file's extension where the kind says otherwise; and the words: a restored
knowledge base named in the page's language, a stopped answer stopped by the person in
Japanese, the trace's outcome and result told apart, a knowledge base's question left
behind when another opens, "Saved." beside its button, and the storage groups aligned."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import audit_support
import harness
import kb_support
from harness import DEBMAKE

RECT = "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"


def rect(app, css):
    return app.driver.execute_script(RECT, app.find(css))


class SmallTruths(kb_support.KbTest):
    def test_search_page_view_and_document_list(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        kb_support.create_kb(app, "Guide")
        folder = self.profile.folder("guide")
        for name in ("ch04.en.html", "ch05.en.html"):
            (folder / name).write_bytes((DEBMAKE / name).read_bytes())
        report = folder / "report.docx"
        report.write_bytes(kb_support.SAMPLE_DOCX.read_bytes())
        broken = [kb_support.damaged_docx(folder / n) for n in ("yankee.docx", "zulu.docx")]
        self.profile.answer_dialog([folder / "ch04.en.html", folder / "ch05.en.html", report,
                                    *broken])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "3 indexed, 2 failed")

        # The type names the extension beside a kind that says otherwise, uncut.
        def type_cell(name):
            row = kb_support.doc_row(app, name)
            return row.find_elements(By.CSS_SELECTOR, ":scope > span")[0]
        # The list draws the rows it read again on the next frame.
        app.wait_for(lambda d: harness.text(type_cell("report.docx")) == "DOC (.docx)",
                     message="report.docx never showed the type DOC (.docx)")
        self.assertEqual(harness.text(type_cell("ch04.en.html")), "HTML")
        cell = type_cell("report.docx")
        self.assertLessEqual(cell.get_property("scrollWidth"), cell.get_property("clientWidth"))

        # A later run that goes well leaves the failures that still stand in the Problems list,
        # as the counts and the rows say them; opened, it lines up with the run's line.
        note = folder / "alpha.txt"
        note.write_text("A short note about the test lab.\n")
        self.profile.answer_dialog([note])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "1 indexed")
        self.assertIn("2 failed", harness.text(app.find("#kb-meta")))
        app.wait_text("#kb-run-errors summary", "Problems: 2")
        app.click("#kb-run-errors summary")
        app.wait_text("#kb-run-errors", "zulu.docx")
        self.assertIn("yankee.docx", harness.text(app.find("#kb-run-errors")))
        lefts = app.driver.execute_script(
            "const box = document.getElementById('kb-run-state');"
            "const range = document.createRange();"
            "range.selectNodeContents(document.getElementById('kb-run-text'));"
            "const item = document.createRange();"
            "item.selectNodeContents(box.querySelector('#kb-run-errors li'));"
            "const mark = box.querySelector('#kb-run-errors summary').getBoundingClientRect();"
            "return [range.getClientRects()[0].left, item.getClientRects()[0].left, mark.left];")
        self.assertAlmostEqual(lefts[0], lefts[1], delta=1, msg=lefts)
        self.assertAlmostEqual(lefts[0], lefts[2], delta=1, msg=lefts)
        app.screenshot("kb-problems-after-a-later-run")
        app.click("#kb-run-errors summary")

        # The quick search: as many hits as it says, and what it left out said truly.
        for query, cut in (("debmake", True), ("Longum iter", False)):
            with self.subTest(query=query):
                app.type("#quick-query", query)
                app.click("#quick-go")
                app.visible("#quick-results")
                found = app.call("global_search", {"query": query})["chunks"]
                shown = len(app.find_all("#quick-chunks .hit-list li"))
                self.assertEqual(harness.text(app.find("#quick-chunks-count")), f"({shown})")
                more = app.find_all("#quick-chunks-more")
                said = harness.text(more[0]) if more else ""
                self.assertEqual(bool(more), cut or shown < len(found), said)
                if shown < len(found):
                    self.assertIn(f"{len(found) - shown} more only repeat", said)
                self.assertEqual("stops at 8" in said, cut, said)
                self.assertNotIn("Only the first", said)
                app.screenshot(f"quick-search-{query.split()[0].lower()}")
                app.click("#quick-close")

        # A web page's page view reads as paragraphs; its stored text stays as extracted.
        kb_support.click_in_row(app, "ch04.en.html", ".doc-name")
        app.wait_text(".page-text p", "Big picture")
        shown = "\n".join(harness.text(p) for p in app.find_all(".page-text p"))
        self.assertIn("The big picture for building a single non-native Debian package from the "
                      "upstream tarball debhello-0.0.tar.gz can be summarized as:", shown)
        self.assertIn("$ tar -xzmf debhello-0.0.tar.gz\n$ cd debhello-0.0\n$ make", shown)
        doc_id = app.find("#doc-view").get_attribute("data-doc-id")
        stored = "".join(p["text"] for p in app.call("doc_pages", {"docId": doc_id}))
        self.assertIn("upstream tarball\n\n\ndebhello-0.0.tar.gz\n\n\n can be summarized", stored)
        app.screenshot("kb-page-view-paragraphs")

    def test_the_composer_stays_put_while_an_answer_streams(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, "none")
        app.go("chat")
        for width, height in ((1600, 1000), (1180, 720)):
            with self.subTest(width=width):
                app.driver.set_window_size(width, height)
                app.wait_for(lambda d: d.execute_script("return innerWidth") <= width)
                before = (rect(app, "#question"), rect(app, "#send"))
                self.server.stream(["The debmake command ", "adds template files [1]."])
                app.type("#question", "What does debmake do?")
                app.click("#send")
                self.server.release(0)
                app.wait_text(".msg.assistant.streaming", "The debmake command")
                self.assertTrue(app.find("#stop").is_displayed())
                self.assertEqual((rect(app, "#question"), rect(app, "#send")), before)
                self.server.release_all()
                app.visible('.msg.assistant[data-trace-id^="tr_"]:not(.streaming)')
                app.wait_for(lambda d: not d.find_element(By.ID, "stop").is_displayed())
                self.assertEqual((rect(app, "#question"), rect(app, "#send")), before)
                app.screenshot(f"composer-after-answer-{width}")
                app.driver.execute_script("document.getElementById('messages').textContent = ''")

    def test_the_words(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, "none")

        # "Saved." stands beside its button, over nothing of the page.
        harness.open_fold(app, "#s-card")
        app.click("#s-save")
        app.wait_text('#m-saved[data-of="s-save"]', "Saved.")
        self.assertFalse(app.find("#banner").is_displayed())
        app.screenshot("model-settings-saved")

        # The two groups of Storage share their columns.
        app.go("prefs")
        app.visible("#storage-files dd")
        lefts = app.driver.execute_script(
            "return ['storage-metrics', 'storage-files'].map((id) =>"
            "  document.querySelector('#' + id + ' dd').getBoundingClientRect().left)")
        self.assertAlmostEqual(lefts[0], lefts[1], delta=1, msg=lefts)
        app.screenshot("prefs-storage")

        # A knowledge base's question stays with it: another one opens with an empty box.
        app.go("library")
        app.type("#evidence-query", "How is a package built?")
        kb_support.create_kb(app, "Second")
        self.assertEqual(app.find("#evidence-query").get_attribute("value"), "")

        # A stopped answer in Japanese is stopped by the person; its trace tells the outcome
        # from the result in Chinese and Japanese.
        harness.switch_language(app, "ja", "ja")
        app.go("chat")
        Select(app.visible("#chat-kb")).select_by_visible_text("Guide")
        stopped = harness.stop_mid_stream(app, self.server, "debmake とは？",
                                          ["The debmake command ", "adds files."],
                                          "The debmake command")
        self.assertIn("あなた", harness.text(stopped))
        app.screenshot("chat-stopped-ja")
        for lang, tag in (("zh", "zh-CN"), ("ja", "ja")):
            with self.subTest(lang=lang):
                harness.switch_language(app, lang, tag)
                audit_support.open_audit(app, 1)
                app.press(audit_support.trace_rows(app)[0])
                app.visible("#trace-result")
                labels = app.driver.execute_script(
                    "const box = document.getElementById('trace-detail');"
                    "return [...box.querySelectorAll('dt, h3')].map((e) => e.textContent)")
                self.assertEqual(len(labels), len(set(labels)), labels)
                if lang == "ja":
                    self.assertIn("あなたが", harness.text(app.find("#trace-result")))
                app.screenshot(f"audit-stopped-{lang}")

        # A restored knowledge base is named in the page's language.
        harness.switch_language(app, "zh", "zh-CN")
        kb_id = next(kb["id"] for kb in app.call("kb_list") if kb["name"] == "Guide")
        backup = self.profile.dir / "guide-backup.json"
        backup.write_text(app.call("kb_export", {"id": kb_id}))
        app.go("library")
        self.profile.answer_dialog(backup)
        app.click("#kb-backup-import")
        app.wait_text("#kb-name", "Guide（已恢复）")
        names = [kb["name"] for kb in app.call("kb_list")]
        self.assertIn("Guide（已恢复）", names)
        self.assertFalse([n for n in names if "restored" in n], names)
        app.screenshot("kb-restored-zh")


if __name__ == "__main__":
    unittest.main()
