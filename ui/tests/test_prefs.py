"""The Preferences page: start at login writes and removes the XDG autostart entry in the
profile's config folder; with crash consent off the page's own errors reach no server, and
once it is switched on an uncaught error and an unhandled rejection are reported; trace
consent stays with the setting; the storage card shows the database's size on disk; the
data folder opens in the file manager; the page speaks Chinese after the switch."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import account_support as vendor_support
import harness

# Listeners of the test's own that see the page's uncaught errors after the page's handlers.
WATCH_ERRORS = """
window.__seenErrors = [];
window.addEventListener('error', (e) => window.__seenErrors.push(e.message));
window.addEventListener('unhandledrejection', (e) => window.__seenErrors.push(String(e.reason)));
"""
RAISE = """
const [tag] = arguments;
setTimeout(() => { throw new Error('uncaught ' + tag); }, 0);
Promise.reject(new Error('rejected ' + tag));
"""


class Preferences(vendor_support.VendorTest):
    def raise_errors(self, app, tag):
        before = app.driver.execute_script("return window.__seenErrors.length")
        app.driver.execute_script(RAISE, tag)
        app.wait_for(lambda d: d.execute_script("return window.__seenErrors.length") >= before + 2)

    def crash_messages(self):
        return [r["body"]["message"] for r in self.vendor.seen("/api/v1/crash/report")]

    def test_autostart_consents_storage_and_language(self):
        app = self.start_app()
        vendor_support.set_server_url(app, self.vendor.origin)
        app.go("prefs")
        app.driver.execute_script(WATCH_ERRORS)

        # Storage: the database file is counted with its real size.
        db = self.profile.data_root / "tessaloom.db"
        row = app.visible("#storage-files dd[title$='tessaloom.db']")
        self.assertEqual(int(row.get_attribute("data-bytes")), db.stat().st_size)
        app.wait_text("#storage-metrics", "Documents")
        app.click("#storage-open")
        app.wait_for(lambda d: str(self.profile.data_root) in self.profile.opened_targets())

        # Start at login: the desktop entry appears in the profile's config folder and goes.
        entry = self.profile.home / ".config" / "autostart" / "tessaloom.desktop"
        self.assertFalse(entry.exists())
        self.assertFalse(app.find("#pref-autostart").is_selected())
        app.click("#pref-autostart")
        app.wait_for(lambda d: d.find_element(By.ID, "pref-autostart").is_selected()
                     and not d.find_element(By.ID, "pref-autostart").get_attribute("disabled"))
        self.assertTrue(entry.exists())
        self.assertIn(f"Exec=\"{harness.APP.resolve()}\"", entry.read_text())
        self.assertTrue(app.call("autostart_get"))
        app.screenshot("prefs-autostart-on")
        app.click("#pref-autostart")
        app.wait_for(lambda d: not d.find_element(By.ID, "pref-autostart").is_selected())
        app.wait_for(lambda d: not entry.exists())
        self.assertFalse(app.call("autostart_get"))

        # Crash consent off (the default): the page's errors reach no server.
        self.assertFalse(app.find("#pref-crash-consent").is_selected())
        self.assertFalse(app.find("#pref-trace-consent").is_selected())
        self.raise_errors(app, "while-off")

        app.click("#pref-crash-consent")
        app.wait_for(lambda d: app.call("settings_get_all")["crash_consent"] == "true")
        self.raise_errors(app, "while-on")
        app.wait_for(lambda d: len(self.crash_messages()) == 2)
        messages = sorted(self.crash_messages())
        self.assertTrue(messages[0].startswith("unhandledrejection: Error: rejected while-on"),
                        messages[0])
        self.assertTrue(messages[1].startswith("window.error: Error: uncaught while-on"),
                        messages[1])
        report = self.vendor.seen("/api/v1/crash/report")[0]
        self.assertEqual(report["body"]["anonymous"], True)
        self.assertEqual(report["auth"], "")
        app.screenshot("prefs-consent")

        # Switched off again: nothing more is sent.
        app.click("#pref-crash-consent")
        app.wait_for(lambda d: app.call("settings_get_all")["crash_consent"] == "false")
        self.raise_errors(app, "off-again")

        app.click("#pref-trace-consent")
        app.wait_for(lambda d: app.call("settings_get_all")["trace_consent"] == "true")
        app.click("#pref-trace-consent")
        app.wait_for(lambda d: app.call("settings_get_all")["trace_consent"] == "false")

        # Every report was sent while its error happened with consent on, and no trace went.
        self.assertEqual(len(self.crash_messages()), 2)
        self.assertFalse([m for m in self.crash_messages() if "off" in m])
        self.assertEqual(self.vendor.seen_prefix("/api/v1/trace"), [])

        Select(app.visible("#pref-lang")).select_by_value("zh")
        app.wait_text("#account h2", "账户")
        app.wait_text("#page-prefs", "登录时启动 Tessaloom")
        app.wait_text("#online", "在线")
        app.screenshot("prefs-chinese")


if __name__ == "__main__":
    unittest.main()
