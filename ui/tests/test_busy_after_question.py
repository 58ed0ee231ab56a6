"""Buttons whose action first waits on something (a question to confirm, the embedder check
before a folder is chosen, saved rules before the folder is scanned again) are marked busy
while their command runs, as every other button is: Remove failed, a document's Delete,
Remove all documents, Add a folder, the scan preview's rules and the knowledge base's
Delete."""

import json
import shutil
import unittest

import harness
import kb_support
from harness import DEBMAKE

# Records the id of every element that is marked busy from now on. A mutation observer sees
# the mark however briefly it stands, so nothing here races the command it watches.
WATCH = r"""
window.busyIds = [];
new MutationObserver((records) => {
  for (const r of records) {
    if (r.target.getAttribute('aria-busy') === 'true') window.busyIds.push(r.target.id);
  }
}).observe(document.documentElement,
           { subtree: true, attributes: true, attributeFilter: ['aria-busy'] });
"""


class BusyAfterQuestion(kb_support.KbTest):
    def busy_ids(self, app):
        return json.loads(app.driver.execute_script("return JSON.stringify(window.busyIds)"))

    def test_buttons_are_busy_after_their_question(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        kb_support.create_kb(app, "Busy")
        files = self.profile.folder("files")
        broken = kb_support.damaged_docx(files / "broken.docx")
        chapters = [files / "ch01.en.html", files / "ch02.en.html"]
        for chapter in chapters:
            shutil.copy(DEBMAKE / chapter.name, chapter)
        self.profile.answer_dialog([broken, *chapters])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "2 indexed, 1 failed")
        app.driver.execute_script(WATCH)
        kb_id = app.call("kb_list")[0]["id"]

        def names():
            return {d["name"] for d in app.call("doc_list", {"kbId": kb_id,
                                                             "includePages": False})}

        def answered(button, ok, done):
            app.click(f"#{button}:enabled")
            app.click(f"#{ok}")
            app.wait_for(lambda d: done(), message=f"{button} never finished")
            self.assertIn(button, self.busy_ids(app))

        with self.subTest(button="kb-clear-failed"):
            answered("kb-clear-failed", "confirm-clear-failed-ok",
                     lambda: "broken.docx" not in names())
        with self.subTest(button="doc-delete"):
            kb_support.click_in_row(app, "ch01.en.html", ".doc-name")
            answered("doc-delete", "confirm-doc-delete-ok",
                     lambda: "ch01.en.html" not in names())
        with self.subTest(button="kb-clear-all"):
            harness.open_fold(app, "#kb-more")
            answered("kb-clear-all", "confirm-clear-all-ok", lambda: not names())
        with self.subTest(button="kb-mount"):
            kb_support.open_preview(app, self.profile, files)
            self.assertIn("kb-mount", self.busy_ids(app))
        with self.subTest(button="scan-apply"):
            # Saving the rules, then scanning the folder again with them: busy through both.
            app.click("#scan-more summary")
            app.type("#scan-rules", "*.docx")
            app.click("#scan-apply:enabled")
            app.wait_for(lambda d: self.busy_ids(app).count("scan-apply") == 2,
                         message="the scan after the saved rules left its button free")
            app.click("#scan-cancel")
            app.wait_for(lambda d: not any(e.is_displayed()
                                           for e in app.find_all("#scan-preview")),
                         message="the scan preview stayed open")
        with self.subTest(button="kb-delete"):
            answered("kb-delete", "confirm-kb-delete-ok", lambda: not app.call("kb_list"))


if __name__ == "__main__":
    unittest.main()
