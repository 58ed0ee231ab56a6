"""Closing the window while a command still runs. The database is held by another program
for a moment, so a setting the page saves waits for it (up to the database's five-second
busy timeout): the window hides at once on Close, the calls the page sent before the
close run to their end, and only then does the application end; the next start has every
setting. A second launch while the hidden window waits for its calls shows it again. While
the window is hidden it is watched from the X server (xdotool), not through WebDriver,
whose session ends when its window goes out of view."""

import os
import shutil
import signal
import sqlite3
import subprocess
import time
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


XDOTOOL = shutil.which("xdotool")


def window_shown():
    """Whether the X server shows a window titled Tessaloom."""
    found = subprocess.run([XDOTOOL, "search", "--onlyvisible", "--name", "^Tessaloom$"],
                           capture_output=True, text=True)
    return bool(found.stdout.split())


def poll(condition, timeout=harness.WAIT):
    """Polls `condition` like a WebDriver wait; its last value."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def stored(profile, key):
    with sqlite3.connect(str(profile.data_root / "tessaloom.db"), timeout=30) as con:
        row = con.execute("SELECT value FROM settings WHERE key=?", (key,)).fetchone()
    return row[0] if row else None


@unittest.skipUnless(XDOTOOL and os.environ.get("DISPLAY"), "needs xdotool and a display")
class Close(harness.WindowTest):
    def hold_database(self):
        held = HeldDatabase(self.profile.data_root / "tessaloom.db")
        self.addCleanup(held.release)
        return held

    def saving(self, app, css):
        """Waits until the switch of `css` is disabled: its save is under way."""
        app.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, css).get_attribute("disabled"),
                     message=f"{css} never started saving")

    def close(self, app):
        """Presses Close. The press is dispatched by the page just after the script returns:
        a WebDriver command that is still under way when its window hides ends the session,
        and WebKitWebDriver then ends the application with it."""
        app.visible("#win-close")
        app.driver.execute_script(
            "setTimeout(() => document.getElementById('win-close').click(), 0)")
        self.assertTrue(poll(lambda: not window_shown()), "the window did not hide on Close")

    def save_both_behind_the_held_database(self, app):
        app.go("prefs")
        for css in ("#pref-trace-consent", "#pref-crash-consent"):
            self.assertFalse(app.visible(css).is_selected())
        held = self.hold_database()
        app.click("#pref-trace-consent")
        self.saving(app, "#pref-trace-consent")  # its save waits for the database
        app.click("#pref-crash-consent")  # this one waits behind it
        self.saving(app, "#pref-crash-consent")
        self.assertTrue(window_shown())
        return held

    def test_settings_changed_behind_a_waiting_save_are_kept_after_close(self):
        app = self.start_app()
        held = self.save_both_behind_the_held_database(app)
        self.close(app)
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
        held = self.save_both_behind_the_held_database(app)
        self.close(app)
        second = subprocess.run([str(harness.APP)], env=self.profile.env(), capture_output=True,
                                text=True, timeout=harness.WAIT)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(poll(window_shown), "the second launch did not show the window")
        held.release()
        # Once both saves have run the window is still there: the close was taken back.
        self.assertTrue(poll(lambda: stored(self.profile, "crash_consent") == "true"))
        self.assertEqual(stored(self.profile, "trace_consent"), "true")
        self.assertTrue(window_shown())
        (pid,) = self.profile.running_apps()
        os.kill(pid, signal.SIGTERM)  # the session's end closes it as Close does
        self.assertTrue(self.profile.wait_until_closed(), "the application did not end")


if __name__ == "__main__":
    unittest.main()
