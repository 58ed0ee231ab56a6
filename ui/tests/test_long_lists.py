"""Long lists stay light: a knowledge base of 10,000 documents keeps only the rows in view
in the page, and a conversation of 500 messages draws its latest messages first and the
older ones as the reader scrolls up; an answer streaming into it leaves the messages
already drawn untouched. The rows are written into the database between two runs of the
application, as an earlier use of it would have left them."""

import json
import sqlite3
import unittest

from selenium.webdriver.common.by import By

import harness

DOCS = 10_000
MESSAGES = 500

# Scrolls the element top to bottom in steps 16 ms apart and gives the longest time between
# two steps in milliseconds (what a stall of the page would lengthen).
SCROLL_FRAMES = """
const [el, steps, done] = arguments;
let step = 0, last = performance.now(), worst = 0;
function tick() {
  const now = performance.now();
  worst = Math.max(worst, now - last);
  last = now;
  if (step++ === steps) return done(worst);
  el.scrollTop = (el.scrollHeight - el.clientHeight) * step / steps;
  setTimeout(tick, 16);
}
setTimeout(tick, 16);
"""


def seed(db_path):
    db = sqlite3.connect(db_path)
    now = "2026-12-01T10:00:00.000+00:00"
    db.execute("INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_big', 'Archive', ?, ?)",
               (now, now))
    db.executemany(
        "INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, "
        "updated_at) VALUES(?, 'kb_big', ?, ?, 'TXT', 2048, 'indexed', 100, ?)",
        [(f"doc_{i:016x}", f"note-{i:05d}.txt", f"/srv/notes/note-{i:05d}.txt", now)
         for i in range(DOCS)])
    # One passage for the last question to find, so it goes to the model.
    db.execute("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
               "VALUES('doc_0000000000000001_c0000', 'doc_0000000000000001', 'kb_big', 1, 0, "
               "'One more question about the archive: every note is kept for ten years.', 14, ?)",
               (now,))
    db.execute("INSERT INTO sessions(id, title, kb_id, created_at, updated_at) "
               "VALUES('ses_long', 'A long talk', 'kb_big', ?, ?)", (now, now))
    evidence = json.dumps([{"chunkId": "doc_0000000000000001_c0000", "docId": "doc_0000000000000001",
                            "kbId": "kb_big", "docName": "note-00001.txt", "page": 1,
                            "snippet": "A passage of the first note.", "score": 0.61}])
    rows = []
    for i in range(MESSAGES):
        user = i % 2 == 0
        rows.append((f"m_{i:04d}", "user" if user else "assistant",
                     f"Question number {i // 2}?" if user else
                     f"Answer number {i // 2}, from the first note [1].",
                     "[]" if user else evidence, None if user else f"tr_{i:08x}-aaa", now, i + 1))
    db.executemany("INSERT INTO messages(id, session_id, role, content, evidence_json, trace_id, "
                   "at, ord) VALUES(?, 'ses_long', ?, ?, ?, ?, ?, ?)", rows)
    db.commit()
    db.close()


def count(app, css):
    """Rows in the page now, counted in one step: a virtual list may redraw between finding
    the rows and taking hold of each."""
    return app.driver.execute_script("return document.querySelectorAll(arguments[0]).length", css)


class LongLists(harness.WindowTest):
    def test_ten_thousand_documents_and_five_hundred_messages(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        self.stop_app()
        seed(self.profile.data_root / "tessaloom.db")
        app = self.start_app("app-seeded")

        app.go("library")
        app.wait_text("#kb-meta", "10000 documents")
        viewport = app.find("#doc-viewport")
        rows = count(app, "#doc-viewport .doc-row")
        self.assertLess(rows, 80)
        worst = app.driver.execute_async_script(SCROLL_FRAMES, viewport, 60)
        print(f"documents: {rows} rows in the page for {DOCS}; longest frame while "
              f"scrolling {worst:.1f} ms")
        app.wait_text("#doc-viewport", "note-09999.txt")
        self.assertLess(count(app, "#doc-viewport .doc-row"), 80)
        app.screenshot("library-10000")

        harness.configure_chat_model(app, self.server.endpoint, "sk-long")
        app.go("chat")
        app.click('#session-list .item')
        app.wait_text("#messages", "Answer number 249")
        drawn = count(app, "#messages .msg")
        self.assertLessEqual(drawn, 60)
        # Mark what is drawn: neither a streaming answer nor reading further up redraws it.
        app.driver.execute_script(
            "document.querySelectorAll('#messages .msg').forEach((m) => m.__kept = true)")

        # An answer streaming in appends to its own message only.
        self.server.stream(["One ", "more ", "answer."])
        app.type("#question", "How long is every note of the archive kept?")
        app.click("#send")
        self.server.release(0)
        app.wait_text(".msg.assistant.streaming", "One")
        self.server.release_all()
        app.visible('.msg.assistant[data-trace-id^="tr_"]:last-child')
        kept = app.driver.execute_script(
            "return [...document.querySelectorAll('#messages .msg')].filter((m) => m.__kept).length")
        self.assertEqual(kept, drawn)

        scroll = app.find("#chat-scroll")
        for _ in range(MESSAGES // 60 + 1):
            app.driver.execute_script("arguments[0].scrollTop = 0", scroll)
            app.driver.execute_script("arguments[0].dispatchEvent(new Event('scroll'))", scroll)
            if app.find_all('#messages .msg[data-message-id="m_0000"]'):
                break
        app.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, '#messages .msg[data-message-id="m_0000"]'))
        self.assertEqual(count(app, "#messages .msg"), MESSAGES + 2)
        worst = app.driver.execute_async_script(SCROLL_FRAMES, scroll, 60)
        print(f"conversation: {drawn} of {MESSAGES} messages drawn at first; longest frame "
              f"while scrolling {worst:.1f} ms")
        kept = app.driver.execute_script(
            "return [...document.querySelectorAll('#messages .msg')].filter((m) => m.__kept).length")
        self.assertEqual(kept, drawn)


if __name__ == "__main__":
    unittest.main()
