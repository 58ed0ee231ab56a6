"""Notices about the user's data, each shown once: a database damaged between two runs
fails the background check (the notice says the file is set aside at the next start and
that work goes on now, the database engine's reason behind Details), the next start sets
the file aside and names where it was kept, the start after that shows nothing; a data
folder moved from an older place is told with where from and where to."""

import json
import sqlite3
import unittest

from selenium.webdriver.common.by import By

import account_support as vendor_support
import harness


def damage(db):
    """Breaks an index of a table of the test's own, so the file still opens and every table
    of the application still reads, but the integrity check reports missing index rows."""
    con = sqlite3.connect(db)
    con.executescript("CREATE TABLE wear(a); CREATE INDEX wear_a ON wear(a);"
                      "INSERT INTO wear VALUES (1), (2), (3);"
                      "CREATE TABLE blank(b); CREATE INDEX blank_b ON blank(b);")
    root = con.execute("SELECT rootpage FROM sqlite_master WHERE name = 'blank_b'").fetchone()[0]
    con.execute("PRAGMA writable_schema = ON")
    con.execute("UPDATE sqlite_master SET rootpage = ? WHERE name = 'wear_a'", (root,))
    con.commit()
    con.close()
    con = sqlite3.connect(db)
    assert con.execute("PRAGMA integrity_check").fetchone()[0] != "ok"
    con.close()


class Notices(vendor_support.VendorTest):
    def notices(self, app):
        return app.find_all(".data-notice")

    def restart(self, name):
        self.stop_app()
        self.assertTrue(self.profile.wait_until_closed())
        return self.start_app(name)

    def test_a_damaged_database_and_a_moved_data_folder_are_told_once(self):
        app = self.start_app()
        self.assertEqual(self.notices(app), [])
        root = self.profile.data_root
        app.wait_for(lambda d: (root / "integrity-ok.txt").exists())
        self.stop_app()
        self.assertTrue(self.profile.wait_until_closed())
        damage(root / "tessaloom.db")

        # The check of this run finds the damage; work goes on with the data as it is.
        app = self.start_app("app-damaged")
        notice = app.visible('.data-notice[data-kind="pending"]')
        text = harness.text(notice)
        self.assertIn("The local database is damaged", text)
        # The engine's own English stays behind the closed Details line.
        self.assertNotIn("reference to page", text)
        app.press(notice.find_element(By.CSS_SELECTOR, ".error-details summary"))
        self.assertIn("2nd reference to page", harness.text(
            notice.find_element(By.CSS_SELECTOR, ".error-details code")))
        self.assertIn("At the next start", text)
        self.assertIn("keep working", text)
        self.assertTrue((root / "integrity-failed.txt").exists())
        app.screenshot("notice-integrity-failed")
        app.press(notice.find_element(By.CSS_SELECTOR, ".notice-open"))
        app.wait_for(lambda d: str(root) in self.profile.opened_targets())
        app.press(notice.find_element(By.CSS_SELECTOR, ".notice-dismiss"))
        app.wait_for(lambda d: not self.notices(app))

        # The next start sets the file aside and says where it was kept.
        app = self.restart("app-rebuilt")
        notice = app.visible('.data-notice[data-kind="integrityRebuilt"]')
        backups = sorted(root.glob("tessaloom.corrupt-*.db"))
        self.assertEqual(len(backups), 1)
        self.assertIn(f"kept, untouched, as {backups[0]}", notice.text)
        self.assertIn("empty database", notice.text)
        self.assertEqual(len(self.notices(app)), 1)
        app.screenshot("notice-database-rebuilt")

        # Shown once: the start after that has nothing to tell.
        app = self.restart("app-again")
        self.assertEqual(self.notices(app), [])

        # A data folder moved from an older place, as the start-up records it.
        old = self.profile.dir / "older" / "Tessaloom"
        app.call("settings_set", {"key": "data_migration_notice", "value": json.dumps(
            {"bytes": 2621440, "files": 14, "from": str(old), "to": str(root)},
            separators=(",", ":"))})
        app = self.restart("app-migrated")
        notice = app.visible('.data-notice[data-kind="migration"]')
        self.assertIn(f"moved your data from {old} to {root}", notice.text)
        self.assertIn("14 files (2.5 MB)", notice.text)
        self.assertIn(f"The old folder {old} was left as it was", notice.text)
        app.screenshot("notice-data-moved")
        app = self.restart("app-migrated-again")
        self.assertEqual(self.notices(app), [])


if __name__ == "__main__":
    unittest.main()
