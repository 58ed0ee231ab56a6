"""A folder on the Knowledge Base page: its scan preview changing with the ignore rules, a
mount with watching on and a file saved into the folder afterwards appearing in the list,
and a run of 200 files slowed through the page's rate limit, its count read whole in the
narrowest window, paused and resumed."""

import shutil
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
import kb_support
from harness import DEBMAKE

IDLE_WHOLE = r"""
const el = document.getElementById("index-text");
return el.textContent.length > 0 && el.scrollWidth <= el.clientWidth &&
  el.scrollHeight <= el.clientHeight;
"""

HEAD_LINES = r"""
const buttons = [...document.querySelectorAll("#kb-actions button")].filter(
  (b) => b.getClientRects().length > 0);
const tops = new Set(buttons.map((b) => Math.round(b.getBoundingClientRect().top)));
const name = document.getElementById("kb-name");
const line = parseFloat(getComputedStyle(name).fontSize) * 1.6;
return buttons.length > 3 && tops.size === 1 && name.getBoundingClientRect().height < line;
"""

# The run's count "(n of 200)", the words after the file's name, lies inside the bar's text.
COUNT_WHOLE = r"""
const box = document.getElementById("index-text");
const name = box.querySelector(".index-where .index-name");
if (!name || innerWidth > 1180 || !box.textContent.includes("of 200)")) return false;
const range = document.createRange();
range.setStartAfter(name);
range.setEndAfter(name.parentElement.lastChild);
const count = range.getBoundingClientRect();
const shown = box.getBoundingClientRect();
return count.width > 0 && count.left >= shown.left && count.right <= shown.right + 0.5;
"""


class KbFolder(kb_support.KbTest):
    def test_preview_watch_and_a_paused_run(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)

        # A folder of the manual's chapters, an old copy kept in a subfolder and a log file.
        notes = self.profile.folder("notes")
        for name in ["ch01.en.html", "ch02.en.html", "ch03.en.html"]:
            shutil.copy(DEBMAKE / name, notes / name)
        (notes / "old").mkdir()
        shutil.copy(DEBMAKE / "ch04.en.html", notes / "old" / "ch04.en.html")
        (notes / "build.log").write_text("make: nothing to be done\n")

        # A first start: the page says where to begin, the name field offers a first name,
        # and there is no run bar yet.
        app.wait_text("#kb-placeholder", "Press Create on the left to begin.")
        self.assertEqual(app.find("#kb-create-name").get_attribute("value"), "My documents")
        self.assertFalse(app.find("#index-bar").is_displayed())

        kb_support.create_kb(app, "Watched notes")
        # Empty and without a folder, it has no folder line: the empty list says what to add.
        app.wait_text("#doc-empty", "Add a folder or files")
        self.assertFalse(app.laid_out("#kb-folder"))
        # At the window's narrowest, the idle run bar is read whole, and the empty list says
        # so inside the list.
        size = app.driver.get_window_size()
        app.driver.set_window_size(1180, 720)
        app.wait_for(lambda d: d.execute_script("return window.innerWidth <= 1180"))
        # Read once the bar has its text and the narrow layout (and its fonts) settled.
        app.wait_for(lambda d: d.execute_script(IDLE_WHOLE), message="the idle bar is cut")
        # The Japanese idle sentence, longer beside longer buttons, takes a second line.
        app.go("prefs")
        Select(app.visible("#pref-lang")).select_by_value("ja")
        app.go("library")
        app.wait_text("#index-text", "インデックス処理なし")
        app.wait_for(lambda d: d.execute_script(IDLE_WHOLE), message="the Japanese bar is cut")
        # Its longer buttons stay on one line, and the name on its own.
        app.wait_for(lambda d: d.execute_script(HEAD_LINES), message="the header is broken up")
        app.screenshot("kb-index-idle-smallest-ja")
        app.go("prefs")
        Select(app.visible("#pref-lang")).select_by_value("en")
        app.go("library")
        app.wait_text("#index-text", "No indexing")
        app.wait_for(lambda d: d.execute_script(
            "const box = document.querySelector('.doc-table').getBoundingClientRect();"
            "const say = document.getElementById('doc-empty').getBoundingClientRect();"
            "return say.height > 0 && say.top >= box.top && say.bottom <= box.bottom"),
            message="the empty list's sentence is outside the list")
        app.screenshot("kb-empty-narrow")
        app.driver.set_window_size(size["width"], size["height"])
        list_top = kb_support.list_top(app)
        kb_support.open_preview(app, self.profile, notes)
        self.assertEqual(kb_support.count(app, "total"), 5)
        self.assertEqual(kb_support.count(app, "willIndex"), 4)
        self.assertEqual(kb_support.count(app, "ignored"), 1)
        # The rules and what they ignored wait behind Details.
        self.assertFalse(app.laid_out("#scan-rules"))
        app.click("#scan-more summary")
        self.assertIn("*.log", harness.text(app.find("#scan-ignored-by")))
        self.assertIn("Mount and index the files (4)", harness.text(app.find("#scan-mount")))
        app.screenshot("kb-scan-preview")

        # One more rule: the subfolder "old" is no longer entered. The box shows a blank
        # after each comma, so that its lines break between rules, never inside one.
        rules = app.find("#scan-rules")
        self.assertIn(", *.tmp, ", rules.get_attribute("value"))
        self.assertTrue(rules.get_attribute("value").endswith(", *.DS_Store"))
        rules.send_keys(",old")
        app.click("#scan-apply:enabled")
        app.wait_for(lambda d: kb_support.count(app, "willIndex") == 3,
                     message="the preview did not follow the new rule")
        self.assertEqual(kb_support.count(app, "total"), 4)
        app.wait_text("#scan-ignored-by", "old")
        self.assertIn("Mount and index the files (3)", harness.text(app.find("#scan-mount")))
        stored = app.call("kb_list")[0]["ignoreRules"]
        self.assertTrue(stored.endswith(",*.DS_Store,old"), stored)
        self.assertTrue(rules.get_attribute("value").endswith(", *.DS_Store, old"))
        app.screenshot("kb-scan-preview-rule-changed")

        # Mount with watching on; a chapter saved into the folder later is indexed by itself.
        app.click("#scan-watch")
        self.assertTrue(app.find("#scan-watch").is_selected())
        app.click("#scan-mount:enabled")
        kb_support.wait_run_done(app, "3 indexed")
        app.wait_text("#kb-folder-path", str(notes))
        app.wait_for(lambda d: d.find_element(By.ID, "kb-watch").is_selected(),
                     message="the folder line does not show the watch")
        # The folder line and the run's summary took their places without moving the list.
        app.wait_for(lambda d: kb_support.list_top(app) == list_top,
                     message="the folder line or the run's summary moved the list")
        shutil.copy(DEBMAKE / "ch05.en.html", notes / "ch05.en.html")
        kb_support.wait_status(app, "ch05.en.html", "indexed")
        app.wait_text("#kb-meta", "4 documents")
        app.screenshot("kb-watched-folder")

        # Watching switched off from the folder line stays off.
        app.click("#kb-watch")
        app.wait_for(lambda d: app.call("kb_list")[0]["watching"] is False)
        app.wait_for(lambda d: not d.find_element(By.ID, "kb-watch").is_selected(),
                     message="the folder line shows the watch still on")

        # 200 real Python sources, a pause of one second before each: pause is reachable.
        sources = kb_support.python_test_files(self.profile.folder("python-tests"), 200)
        kb_support.create_kb(app, "Python tests")
        # The pause waits behind the bar's closed options until asked for.
        self.assertFalse(app.find("#index-rate").is_displayed())
        kb_support.set_rate_limit(app, 1000)
        kb_support.open_preview(app, self.profile, sources)
        self.assertEqual(kb_support.count(app, "willIndex"), 200)
        app.click("#scan-mount:enabled")
        app.visible('#index-bar[data-state="running"]')
        app.wait_text("#index-text", "of 200)")
        # At the window's narrowest only the file's name gives way; the run's count is whole.
        size = app.driver.get_window_size()
        app.driver.set_window_size(1180, 720)
        app.wait_for(lambda d: d.execute_script(COUNT_WHOLE), message="the run's count is cut")
        app.screenshot("kb-index-running-smallest")
        app.driver.set_window_size(size["width"], size["height"])
        app.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, ".doc-row .status-indexed"),
                     message="no file was indexed")
        # The list is drawn again as the counts change; a waiting row, unchanged, stays the
        # same node, so a press on its Stop that spans the redraw is not lost either.
        meta = harness.text(app.find("#kb-meta"))
        app.driver.execute_script(
            "const rows = document.querySelectorAll('#doc-viewport .doc-row[data-status=indexing]');"
            "rows[rows.length - 1].kept = true;")
        app.wait_for(lambda d: harness.text(d.find_element(By.ID, "kb-meta")) != meta,
                     message="the counts never changed")
        app.driver.execute_async_script(
            "const done = arguments[0];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        self.assertTrue(app.driver.execute_script(
            "return [...document.querySelectorAll('#doc-viewport .doc-row')]"
            ".some((row) => row.kept && row.isConnected)"), "the waiting row was drawn anew")

        # Pause is pressed as a person does, down while the run's next document is drawn and
        # up after it: the bar is drawn again on every event, and the press is not lost.
        shown = harness.text(app.find("#index-text"))
        ActionChains(app.driver).move_to_element(app.visible("#index-pause:enabled")) \
            .click_and_hold().perform()
        app.wait_for(lambda d: harness.text(d.find_element(By.ID, "index-text")) != shown,
                     message="the bar was not drawn again during the press")
        ActionChains(app.driver).release().perform()
        app.visible('#index-bar[data-state="paused"]')
        app.wait_text("#index-text", "Paused")
        self.assertTrue(app.find("#index-resume").is_enabled())
        self.assertFalse(app.find("#index-pause").is_enabled())
        status = app.call("index_status")
        self.assertEqual(status["state"], "paused")
        self.assertGreater(status["indexingDocs"], 100)
        app.screenshot("kb-index-paused")

        # One waiting file is stopped: it stays out of this run.
        def waiting_file(d):
            # A row may be drawn anew while it is read (a last event of the paused run).
            rows = [r for r in d.find_elements(By.CSS_SELECTOR, '.doc-row[data-status="indexing"]')
                    if r.is_displayed()]
            return rows and harness.text(rows[len(rows) // 2].find_element(By.CSS_SELECTOR,
                                                                            ".doc-name"))
        stopped = app.wait_for(waiting_file, message="no waiting file is shown")
        kb_support.click_in_row(app, stopped, '[data-action="stop"]')
        kb_support.wait_status(app, stopped, "pending")

        # Full speed again, then resume: the run finishes every other file.
        kb_support.set_rate_limit(app, 0)
        app.click("#index-resume:enabled")
        kb_support.wait_run_done(app, "199 indexed")
        app.visible('#index-bar[data-state="idle"]')
        app.wait_text("#kb-meta", "200 documents")
        self.assertEqual(app.call("index_status")["indexingDocs"], 0)
        kb_id = app.call("kb_list")[0]["id"]
        states = {d["name"]: d["status"] for d in app.call("doc_list", {"kbId": kb_id,
                                                                        "includePages": False})}
        self.assertEqual(states.pop(stopped), "pending")
        self.assertEqual(set(states.values()), {"indexed"})
        app.screenshot("kb-index-done")

        # In Chinese after a restart: the page's own texts, and the folder still mounted.
        app.call("settings_set", {"key": "lang", "value": "zh"})
        app = self.restart_app()
        app.go("library")
        app.wait_text("#index-text", "当前没有索引任务。")
        app.click('#kb-list .item:not(.active)')
        app.wait_text("#kb-name", "Watched notes")
        app.wait_text("#kb-folder-path", "文件夹：")
        app.wait_text("#kb-meta", "4 个文档")
        app.screenshot("kb-zh")


if __name__ == "__main__":
    unittest.main()
