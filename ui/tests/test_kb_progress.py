"""A mount of the Debian manual's English chapters with its 8 navigation icons in the real
window: while the run goes on, each row shows its real state (waiting, then indexed
with its passages) and the counts above the list follow; the icons, in which OCR finds no
text, read "No text" apart from the failures, are counted apart, and stay out of the
Problems list, while their stored status stays "failed"."""

import json
import shutil
import unittest


import harness
import kb_support

ICONS = sorted(p.name for p in (harness.DEBMAKE / "images").glob("*.png"))

# The rows in view and the counts above them, as the page shows them.
READ = r"""
const rows = [...document.querySelectorAll('#doc-viewport .doc-row')].map((r) => ({
  name: r.querySelector('.doc-name').innerText, state: r.dataset.state,
  passages: r.children[3].innerText, status: r.querySelector('.status').innerText }));
return JSON.stringify({ rows, meta: document.getElementById('kb-meta').innerText,
  state: document.getElementById('index-bar').dataset.state });
"""


class KbProgress(kb_support.KbTest):
    def all_rows(self, app):
        """Every row of the list as drawn, scrolling through it (only rows in view exist)."""
        return json.loads(app.driver.execute_async_script(r"""
const done = arguments[0];
const view = document.getElementById('doc-viewport');
const found = new Map();
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  for (let top = 0; ; top += view.clientHeight / 2) {
    view.scrollTop = top;
    await frame();
    for (const r of view.querySelectorAll('.doc-row')) {
      found.set(r.dataset.docId, { name: r.querySelector('.doc-name').innerText,
        state: r.dataset.state, status: r.querySelector('.status').innerText,
        action: Boolean(r.querySelector('.row-action')) });
    }
    if (top + view.clientHeight >= view.scrollHeight) break;
  }
  done(JSON.stringify([...found.values()]));
})();
"""))

    def read(self, app):
        return json.loads(app.driver.execute_script(READ))

    def test_rows_and_counts_follow_the_run_and_images_without_text_are_apart(self):
        self.assertEqual(len(ICONS), 8, ICONS)
        app = self.start_app()
        harness.first_run_to_hashing(app)
        folder = self.profile.folder("manual")
        shutil.copytree(harness.DEBMAKE / "images", folder / "images")
        chapters = [p for p in harness.DEBMAKE.glob("*.en.html") if p.stat().st_size < 100_000]
        for chapter in chapters:
            shutil.copy(chapter, folder / chapter.name)
        total = len(chapters) + len(ICONS)
        kb_support.create_kb(app, "Manual")
        kb_support.set_rate_limit(app, 1000)
        kb_support.open_preview(app, self.profile, folder)
        app.click("#scan-mount:enabled")

        # Midway, held there by Pause once three documents are written, as a person stops
        # to look: however slowly the page is read, the others still wait.
        app.wait_for(lambda d: sum(r["state"] == "indexed" for r in self.read(app)["rows"]) >= 3,
                     message="three documents were never written")
        app.click("#index-pause:enabled")

        # Written documents show their passages and the header counts them.
        def midway(d):
            seen = self.read(app)
            done = [r for r in seen["rows"] if r["state"] == "indexed"]
            waiting = [r for r in seen["rows"] if r["status"] == "In queue"]
            passages = int(seen["meta"].split(" · ")[1].split()[0])
            counted = all(r["passages"].isdigit() for r in done)
            return seen["state"] == "paused" and len(done) >= 3 and waiting and passages > 0 \
                and counted and seen
        seen = app.wait_for(midway, message="the rows never showed the run midway")
        self.assertTrue(seen["meta"].startswith(f"{total} documents"), seen["meta"])
        app.screenshot("kb-progress-midway")
        self.assertNotIn("—", [r["passages"] for r in seen["rows"] if r["state"] == "indexed"])
        app.click("#index-resume:enabled")

        # The images without text are no failures: the run says only what it indexed.
        kb_support.wait_run_done(app, " indexed.")
        self.assertNotIn("failed", harness.text(app.find("#kb-run-text")))
        app.wait_text("#kb-run-state", "8 images had no text to read")
        self.assertFalse(app.find_all("#kb-run-errors"))
        app.wait_text("#kb-meta", "8 images without text")
        self.assertNotIn("failed", harness.text(app.find("#kb-meta")))
        rows = self.all_rows(app)
        icons = [r for r in rows if r["name"] in ICONS]
        self.assertEqual(len(icons), 8)
        self.assertEqual({(r["state"], r["status"], r["action"]) for r in icons},
                         {("notext", "No text", False)})
        self.assertEqual({r["state"] for r in rows if r["name"] not in ICONS}, {"indexed"})
        app.screenshot("kb-progress-icons")
        # Stored as the run left them.
        kb_id = app.call("kb_list")[0]["id"]
        icons = [d for d in app.call("doc_list", {"kbId": kb_id, "includePages": False})
                 if d["name"] in ICONS]
        self.assertEqual({d["status"] for d in icons}, {"failed"})
        self.assertTrue(all(d["error"].startswith("ocr_empty:") for d in icons))


if __name__ == "__main__":
    unittest.main()
