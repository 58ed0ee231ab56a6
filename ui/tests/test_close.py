"""Closing the window while a command still runs. The database is held by another program
for a moment, so a setting the page saves waits for it (up to the database's five-second
busy timeout): the window hides at once on Close, the calls the page sent before the
close run to their end, and only then does the application end; the next start has every
setting. A second launch while the hidden window waits for its calls shows it again."""

import sqlite3
import subprocess
import unittest

from selenium.webdriver.common.by import By

import harness


class HeldDatabase:
    """Another program's write transaction on the application's database: the application's
    own writes wait until it is released."""

    def __init__(self, path):
        self.con = sqlite3.connect(str(path), isolation_level=None, timeout=30)
        self.con.execute("BEGIN IMMEDIATE")

    def release(self):
        if self.con is not None:
            self.con.execute("ROLLBACK")
            self.con.close()
            self.con = None


class Close(harness.WindowTest):
    def hold_database(self):
        held = HeldDatabase(self.profile.data_root / "tessaloom.db")
        self.addCleanup(held.release)
        return held

    def saving(self, app, css):
        """Waits until the switch of `css` is disabled: its save is under way."""
        app.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, css).get_attribute("disabled"),
                     message=f"{css} never started saving")

    def window_visible(self, app):
        return app.call("window:is_visible")

    def test_settings_changed_behind_a_waiting_save_are_kept_after_close(self):
        app = self.start_app()
        app.go("prefs")
        for css in ("#pref-trace-consent", "#pref-crash-consent"):
            self.assertFalse(app.visible(css).is_selected())

        held = self.hold_database()
        app.click("#pref-trace-consent")
        self.saving(app, "#pref-trace-consent")  # its save waits for the database
        app.click("#pref-crash-consent")  # this one waits behind it
        self.saving(app, "#pref-crash-consent")
        app.click("#win-close")
        app.wait_for(lambda d: self.window_visible(app) is False,
                     message="the window did not hide on Close")
        # The application lives on for the calls sent before the close.
        self.assertTrue(self.profile.running_apps())
        held.release()
        self.assertTrue(self.profile.wait_until_closed(), "the application did not end")

        app = self.restart_app()
        settings = app.call("settings_get_all")
        self.assertEqual((settings["trace_consent"], settings["crash_consent"]), ("true", "true"))
        app.go("prefs")
        for css in ("#pref-trace-consent", "#pref-crash-consent"):
            self.assertTrue(app.visible(css).is_selected())
        app.screenshot("close-kept-settings")

    def test_a_second_launch_while_the_window_waits_to_close_shows_it_again(self):
        app = self.start_app()
        app.go("prefs")
        held = self.hold_database()
        # Two saves that wait for the database: the close waits behind both.
        app.click("#pref-trace-consent")
        self.saving(app, "#pref-trace-consent")
        app.click("#pref-crash-consent")
        self.saving(app, "#pref-crash-consent")
        app.click("#win-close")
        app.wait_for(lambda d: self.window_visible(app) is False,
                     message="the window did not hide on Close")

        second = subprocess.run([str(harness.APP)], env=self.profile.env(), capture_output=True,
                                text=True, timeout=harness.WAIT)
        self.assertEqual(second.returncode, 0, second.stderr)
        app.wait_for(lambda d: self.window_visible(app) is True,
                     message="the second launch did not show the window")
        held.release()
        # Once the saves are answered the window is still there: the close was taken back.
        for css in ("#pref-trace-consent", "#pref-crash-consent"):
            app.wait_for(lambda d, css=css: not d.find_element(By.CSS_SELECTOR, css)
                         .get_attribute("disabled"), message=f"{css} was never answered")
        self.assertTrue(self.window_visible(app))
        self.assertTrue(self.profile.running_apps())
        app.screenshot("close-taken-back")

        app.click("#win-close")
        self.assertTrue(self.profile.wait_until_closed(), "the application did not end")


if __name__ == "__main__":
    unittest.main()
