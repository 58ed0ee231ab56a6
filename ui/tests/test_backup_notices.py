"""Long backup work in the real window shows that it is working, and its notices belong to
what they are about: exporting and restoring the whole Debian manual (75 documents, some
megabytes) paint their busy state while the command runs, and the restored knowledge base
is told to keep its folder unwatched; a finished notice shows only
while its knowledge base is open, goes when another one is opened, and a success goes by
itself once it has been read."""

import shutil
import unittest

import harness
import kb_support

# Records, for the notice and the two buttons, each busy state that reached the screen: a
# frame painted while it held (the window painted while the command ran).
RECORD = r"""
window.paintedBusy = [];
const note = (what) => requestAnimationFrame(() => requestAnimationFrame(() => {
  const busy = what === "notice"
    ? document.getElementById("backup-notice").dataset.state === "busy"
    : document.getElementById(what).getAttribute("aria-busy") === "true";
  if (busy && !window.paintedBusy.includes(what)) window.paintedBusy.push(what);
}));
new MutationObserver(() => note("notice")).observe(document.getElementById("backup-notice"),
  { attributes: true, attributeFilter: ["data-state"] });
for (const id of ["kb-backup-export", "kb-backup-import"]) {
  new MutationObserver(() => note(id)).observe(document.getElementById(id),
    { attributes: true, attributeFilter: ["aria-busy"] });
}
"""


class BackupNotices(kb_support.KbTest):
    def painted_busy(self, app):
        return app.driver.execute_script("return window.paintedBusy")

    def notice_shown(self, app):
        return app.find("#backup-notice").is_displayed()

    def test_long_backups_show_their_work_and_notices_stay_with_their_knowledge_base(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        folder = self.profile.folder("manual")
        shutil.copytree(harness.DEBMAKE, folder, dirs_exist_ok=True)
        kb_support.create_kb(app, "Manual")
        kb_support.open_preview(app, self.profile, folder)
        app.click("#scan-mount:enabled")
        kb_support.wait_run_done(app, "indexed")

        app.driver.execute_script(RECORD)
        backup = self.profile.dir / "saved" / "manual-backup.json"
        self.profile.answer_dialog(backup)
        app.click("#kb-backup-export")
        app.wait_text('#backup-notice[data-state="ok"]', "was backed up to")
        self.assertGreater(backup.stat().st_size, 1_000_000)
        self.assertEqual(sorted(self.painted_busy(app)), ["kb-backup-export", "notice"])
        app.screenshot("backup-notice-exported")

        # Another knowledge base opened: the notice about "Manual" goes, and stays gone.
        kb_support.create_kb(app, "Other")
        app.wait_for(lambda d: not self.notice_shown(app), message="the notice stayed")
        app.click('#kb-list .item:not(.active)')
        app.wait_text("#kb-name", "Manual")
        self.assertFalse(self.notice_shown(app))

        # A success left open goes by itself once it has been read.
        self.profile.answer_dialog(backup)
        app.click("#kb-backup-export")
        app.wait_text('#backup-notice[data-state="ok"]', "was backed up to")
        app.wait_for(lambda d: not self.notice_shown(app), message="the success never went")

        # Restoring shows its work too; "Restored" belongs to the restored knowledge base.
        app.driver.execute_script("window.paintedBusy = []")
        self.profile.answer_dialog(backup)
        app.click("#kb-backup-import")
        app.wait_text('#backup-notice[data-state="ok"]', "Restored")
        app.wait_text("#kb-name", "Manual (restored)")
        self.assertEqual(sorted(self.painted_busy(app)), ["kb-backup-import", "notice"])
        # The restored knowledge base keeps the folder its documents came from, unwatched,
        # and the notice says so rather than leaving the folder line to look mounted here.
        self.assertIn(f"read from the folder {folder}, which is not watched here",
                      harness.text(app.find("#backup-folder")))
        self.assertFalse(app.find("#kb-watch").is_selected())
        app.screenshot("backup-notice-restored")
        other = next(kb["id"] for kb in app.call("kb_list") if kb["name"] == "Other")
        app.click(f'#kb-list .item[data-kb-id="{other}"]')
        app.wait_text("#kb-name", "Other")
        self.assertFalse(self.notice_shown(app))


if __name__ == "__main__":
    unittest.main()
