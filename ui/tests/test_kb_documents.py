"""Documents on the Knowledge Base page: a damaged PDF fails with its reason in words, is
mended on disk and retried, stopped in the document view while its run waits and the run
cancelled from the index bar, then re-indexed; the passages of the manual are paged through;
the quick search finds a word that occurs once in the manual and opens its passage, and a
conversation by its title; the evidence search of one knowledge base; a document's folder
is opened; failed documents are cleared by keyboard; and a knowledge base's deletion, refused
by Escape and by Cancel, then deletes it together with its files."""

import shutil
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import harness
import kb_support
from harness import DEBMAKE

MANUAL = DEBMAKE.parent / "debmake-doc.en.pdf"
RARE_WORD = "accomodated"  # misspelt once in the manual, nowhere else


def focused(app):
    return app.driver.switch_to.active_element.get_attribute("id")


def wait_focus(app, element_id):
    """Waits until the focus is on `element_id`: a dialog moves it as it opens and closes."""
    app.wait_for(lambda d: focused(app) == element_id,
                 message=f"the focus is not on {element_id}")


class KbDocuments(kb_support.KbTest):
    def test_documents_passages_and_searches(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        kb_support.create_kb(app, "Manuals")
        list_top = kb_support.list_top(app)

        # The manual cut off after 200 kB cannot be read.
        files = self.profile.folder("manuals")
        manual = files / "debmake-doc.en.pdf"
        manual.write_bytes(MANUAL.read_bytes()[:200_000])
        chapter = files / "ch01.en.html"
        shutil.copy(DEBMAKE / "ch01.en.html", chapter)
        self.profile.answer_dialog([manual, chapter])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "1 indexed, 1 failed")
        app.wait_for(lambda d: kb_support.list_top(app) == list_top,
                     message="the run's summary moved the list")
        app.click("#kb-run-errors summary")
        app.wait_text("#kb-run-errors", "The PDF seems damaged")
        kb_support.wait_status(app, "debmake-doc.en.pdf", "failed")
        kb_support.click_in_row(app, "debmake-doc.en.pdf", ".doc-name")
        app.wait_text("#doc-error-text", "The PDF seems damaged")
        self.assertTrue(app.find("#doc-retry").is_displayed())
        app.screenshot("kb-document-failed")

        # Mended on disk and retried from the document view while the run waits a minute
        # before each document: Stop leaves the manual out, Cancel on the index bar ends the
        # waiting run, and Re-index at full speed indexes it.
        shutil.copy(MANUAL, manual)
        kb_id = app.call("kb_list")[0]["id"]
        pdf_id = app.find("#doc-view").get_attribute("data-doc-id")
        kb_support.set_rate_limit(app, 60000)
        app.click("#doc-retry")
        app.visible("#doc-stop")
        app.wait_for(lambda d: kb_support.stored_status(app, kb_id, pdf_id) == "indexing",
                     message="the retry never queued the manual")
        app.visible('#index-bar[data-state="running"]')
        app.click("#doc-stop")
        app.wait_for(lambda d: d.find_element(By.ID, "doc-status").get_attribute("data-status")
                     == "pending", message="the stopped manual is not waiting")
        self.assertFalse(app.find("#doc-stop").is_displayed())
        self.assertEqual(kb_support.stored_status(app, kb_id, pdf_id), "pending")
        app.screenshot("kb-document-stopped")
        app.click("#index-cancel:enabled")
        app.visible('#index-bar[data-state="idle"]')
        app.visible('#kb-run-state[data-state="cancelled"]')
        app.wait_text("#kb-run-text", "Indexing cancelled")
        self.assertEqual(kb_support.stored_status(app, kb_id, pdf_id), "pending")
        kb_support.set_rate_limit(app, 0)
        app.click("#doc-reindex")
        app.wait_for(lambda d: d.find_element(By.ID, "doc-status").get_attribute("data-status")
                     == "indexed", message="the retried manual was not indexed")
        app.wait_for(lambda d: not d.find_element(By.ID, "doc-error").is_displayed(),
                     message="the mended manual still shows its error")
        app.wait_text("#doc-pages", "Page 1")
        app.wait_text("#doc-pages", "Guide for Debian Maintainers")

        # The passages, 20 at a time.
        total = app.call("chunk_stats", {"kbId": kb_id})
        passages = total["byDoc"][pdf_id]
        self.assertGreater(passages, 60)
        app.click("#doc-tab-chunks")
        app.wait_text("#chunk-range", f"Passages 1–20 of {passages}")
        app.wait_text("#chunk-list .chunk .chunk-n", "#1")
        self.assertFalse(app.find("#chunk-prev").is_enabled())
        first = harness.text(app.find("#chunk-list .chunk p"))
        app.click("#chunk-next:enabled")
        app.wait_text("#chunk-range", f"Passages 21–40 of {passages}")
        self.assertEqual(len(app.find_all("#chunk-list .chunk")), 20)
        app.wait_text("#chunk-list .chunk .chunk-n", "#21")
        self.assertNotEqual(harness.text(app.find("#chunk-list .chunk p")), first)
        app.click("#chunk-next:enabled")
        app.wait_text("#chunk-range", f"Passages 41–60 of {passages}")
        app.screenshot("kb-chunk-browser")
        app.click("#chunk-prev:enabled")
        app.wait_text("#chunk-range", f"Passages 21–40 of {passages}")

        # Open its folder: the desktop is asked to show the folder that holds the file.
        app.click("#doc-open-folder")
        app.wait_for(lambda d: self.profile.opened(), message="nothing was opened")
        self.assertEqual(self.profile.opened(), [str(files)])

        # The quick search finds the rare word in one passage and opens it.
        app.type("#quick-query", RARE_WORD.upper())
        app.click("#quick-go")
        app.visible("#quick-results")
        hits = app.find_all("#quick-chunks .hit")
        self.assertEqual(len(hits), 1)
        self.assertIn(RARE_WORD, harness.text(hits[0].find_element(By.CSS_SELECTOR, "mark")))
        # The hit names the document it comes from, not only its knowledge base.
        self.assertIn("debmake-doc.en.pdf, page", harness.text(hits[0]))
        self.assertEqual(app.find_all("#quick-docs .hit"), [])
        app.screenshot("kb-quick-search")
        chunk_id = hits[0].get_attribute("data-chunk-id")
        app.press(hits[0])
        app.visible(f'#chunk-list .chunk.lit[data-chunk-id="{chunk_id}"]')
        app.wait_text(".chunk.lit p", RARE_WORD)

        # A document name is found too.
        app.type("#quick-query", "ch01.EN")
        app.click("#quick-go")
        app.wait_text("#quick-docs .hit", "ch01.en.html")
        app.click("#quick-close")
        app.visible("#doc-view")

        # A conversation is found by its title and opens on the chat page.
        app.call("session_create", {"kbId": kb_id, "title": "Packaging questions"})
        app.type("#quick-query", "packaging QUESTIONS")
        app.click("#quick-go")
        app.wait_text("#quick-sessions .hit", "Packaging questions")
        self.assertIn("Manuals", harness.text(app.find("#quick-sessions .hit")))
        app.click("#quick-sessions .hit")
        app.visible("#page-chat")
        app.wait_text("#chat-title", "Packaging questions")
        app.wait_text("#session-list .item.active", "Packaging questions")
        app.screenshot("kb-quick-search-conversation")
        app.go("library")
        self.assertEqual(app.find_all("#quick-results"), [])
        app.click("#doc-back")

        # The evidence search of the open knowledge base ranks the manual's passages.
        app.visible("#view-docs")
        app.type("#evidence-query", "git-buildpackage")
        app.click("#evidence-go")
        app.visible("#evidence-results .hit")
        self.assertIn("debmake-doc.en.pdf", harness.text(app.find("#evidence-results")))
        # The passages say their order by number; no percentage that is the same for nearly
        # every passage.
        heads = [harness.text(h) for h in app.find_all("#evidence-results .passage-head")]
        places = [int(h.split("]")[0].lstrip("[")) for h in heads]
        self.assertEqual(places, sorted(places))
        self.assertFalse([h for h in heads if "%" in h], heads)
        app.screenshot("kb-evidence-search")
        app.press(app.find("#evidence-results .hit"))
        app.visible("#chunk-list .chunk.lit")
        app.wait_text("#doc-back", "Search results")
        app.click("#doc-back")
        app.visible("#evidence-results .hit")
        app.click("#evidence-close")
        app.visible("#view-docs")
        for lang in ("zh", "ja", "en"):
            app.go("prefs")
            Select(app.visible("#pref-lang")).select_by_value(lang)
            app.go("library")
            app.type("#evidence-query", "git-buildpackage")
            app.click("#evidence-go")
            app.visible("#evidence-results .hit")
            if lang != "en":
                app.screenshot(f"kb-evidence-search-{lang}")
            app.click("#evidence-close")
            app.visible("#view-docs")

        # The chapter's index is discarded (after a question), then built again.
        kb_support.click_in_row(app, "ch01.en.html", ".doc-name")
        app.wait_text("#doc-title", "ch01.en.html")
        app.click("#doc-discard")
        app.click("#confirm-discard-ok")
        app.wait_for(lambda d: d.find_element(By.ID, "doc-status").get_attribute("data-status")
                     == "pending", message="the index was not discarded")
        app.click("#doc-tab-chunks")
        app.visible("#chunk-empty")
        app.click("#doc-reindex")
        app.wait_for(lambda d: d.find_element(By.ID, "doc-status").get_attribute("data-status")
                     == "indexed", message="the chapter was not indexed again")
        app.visible("#chunk-list .chunk")
        app.click("#doc-back")

        # An empty note fails; "Remove failed" asks first, then removes only it.
        empty = files / "empty.md"
        empty.write_text("")
        app.call("event:emit", {"event": "window:file-drop", "payload": {"paths": [str(empty)]}})
        kb_support.wait_status(app, "empty.md", "failed")
        # By keyboard: the focus starts on Cancel; Tab reaches Remove, and Enter confirms.
        app.click("#kb-clear-failed:enabled")
        app.wait_text("#confirm-clear-failed", "could not be indexed (1)")
        app.screenshot("kb-confirm-clear-failed")
        wait_focus(app, "confirm-clear-failed-cancel")
        app.driver.switch_to.active_element.send_keys(Keys.TAB)
        wait_focus(app, "confirm-clear-failed-ok")
        app.driver.switch_to.active_element.send_keys(Keys.ENTER)
        app.wait_for(lambda d: not d.find_elements(By.ID, "confirm-clear-failed"))
        app.wait_text("#kb-meta", "2 documents")
        app.wait_for(lambda d: sorted(harness.text(e) for e in app.find_all(".doc-row .doc-name"))
                     == ["ch01.en.html", "debmake-doc.en.pdf"], message="empty.md stayed")
        self.assertTrue(empty.exists())

        # A scratch knowledge base deleted with its files: the files go, the folder stays.
        scratch = self.profile.folder("scratch")
        note = scratch / "ch02.en.html"
        shutil.copy(DEBMAKE / "ch02.en.html", note)
        kb_support.create_kb(app, "Scratch")
        self.profile.answer_dialog([note])
        app.click("#kb-import")
        kb_support.wait_status(app, "ch02.en.html", "indexed")
        app.wait_text("#kb-meta", "1 document ·")
        # Escape answers no, and so does Cancel: nothing is deleted.
        for answer_no in (lambda: app.driver.switch_to.active_element.send_keys(Keys.ESCAPE),
                          lambda: app.click("#confirm-kb-delete-cancel")):
            app.click("#kb-delete")
            app.visible("#confirm-kb-delete")
            wait_focus(app, "confirm-kb-delete-cancel")
            answer_no()
            app.wait_for(lambda d: not d.find_elements(By.ID, "confirm-kb-delete"))
            wait_focus(app, "kb-delete")
        self.assertEqual(len(app.call("kb_list")), 2)
        self.assertTrue(note.exists())
        app.click("#kb-delete")
        app.click("#confirm-kb-delete-choice")
        app.screenshot("kb-confirm-delete")
        app.click("#confirm-kb-delete-ok")
        app.wait_for(lambda d: len(app.call("kb_list")) == 1)
        app.wait_text("#kb-name", "Manuals")
        self.assertFalse(note.exists())
        self.assertTrue(scratch.is_dir())
        self.assertTrue(manual.exists())


if __name__ == "__main__":
    unittest.main()
