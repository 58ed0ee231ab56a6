"""A run that found the disk full, in the real window: the page says so once, in one notice
under the title bar that tells how many documents were saved, how many could not be written
and which folder's disk to free, with the database engine's words behind "Details"; the
run's Problems list keeps only the other failures, and a second such run replaces the notice
instead of adding one. The run's end is the backend's "index:done" event as a run on a full
disk sends it, sent through the page's own event channel."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
import kb_support

FULL = "database or disk is full"


def full_disk_done(indexed, names, other):
    """The payload of "index:done" of a run whose documents `names` failed for a full disk."""
    errors = [f"{name}: {FULL}" for name in names] + [other]
    return {"indexed": indexed, "failed": len(errors), "skipped": 0, "chunks": indexed,
            "queued": 0, "errors": errors, "diskFull": len(names)}


class DiskFull(kb_support.KbTest):
    def notices(self, app):
        return app.find_all('.data-notice[data-kind="diskFull"]')

    def test_a_full_disk_is_told_once_with_what_was_saved_and_what_to_free(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Reports",
                                 self.profile.documents(["ch01.en.html"]))
        self.assertEqual(self.notices(app), [])

        other = "notes.xyz: unsupported_format: this file type cannot be indexed"
        app.call("event:emit", {"event": "index:done", "payload": full_disk_done(
            2, ["a.txt", "b.txt", "c.txt"], other)})
        notice = app.visible('.data-notice[data-kind="diskFull"]')
        text = harness.text(notice)
        self.assertIn("The disk is full", text)
        self.assertIn("2 documents were saved, 3 could not be written", text)
        self.assertIn(str(self.profile.data_root), text)
        self.assertNotIn(FULL, text)  # the engine's words wait behind Details
        app.press(notice.find_element(By.CSS_SELECTOR, ".error-details summary"))
        self.assertIn(FULL, harness.text(notice))
        kb_support.wait_run_done(app, "2 indexed, 4 failed")
        app.click("#kb-run-errors summary")
        problems = app.find_all("#kb-run-errors li")
        self.assertEqual(len(problems), 1)
        self.assertIn("notes.xyz", harness.text(problems[0]))
        app.screenshot("disk-full-notice")

        # A later run on the still full disk: its notice takes the place of the first one.
        app.call("event:emit", {"event": "index:done", "payload": full_disk_done(
            0, ["d.txt"], other)})
        app.wait_for(lambda d: "0 documents were saved, 1 could not be written"
                     in harness.text(self.notices(app)[0]) if self.notices(app) else False)
        self.assertEqual(len(self.notices(app)), 1)

        # The same notice in the other languages, its counts and folder in their words.
        for lang, title in (("zh", "磁盘已满"), ("ja", "ディスクがいっぱいです")):
            app.go("prefs")
            Select(app.visible("#pref-lang")).select_by_value(lang)
            app.go("library")
            app.wait_text('.data-notice[data-kind="diskFull"]', title)
            self.assertIn(str(self.profile.data_root), harness.text(self.notices(app)[0]))
            app.screenshot(f"disk-full-notice-{lang}")


if __name__ == "__main__":
    unittest.main()
