"""Backups on the Knowledge Base page in the real window: a knowledge base exported through
the save dialog, then restored into a fresh data root (a second profile) where a damaged
backup and a file of another kind are refused with their own messages, a backup of the
older version offers to index its documents again and does so, and the restored knowledge
base answers a question with its passages."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import audit_support
import harness

DOCS = ["ch01.en.html", "ch02.en.html"]


class Backup(harness.WindowTest):
    def notice(self, app, state):
        return app.visible(f'#backup-notice[data-state="{state}"]')

    def restore(self, app, profile, path):
        profile.answer_dialog(path)
        app.click("#kb-backup-import")

    def test_export_then_restore_into_a_fresh_data_root(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Debian guide", self.profile.documents(DOCS))
        backup = self.profile.dir / "saved" / "guide-backup.json"
        self.profile.answer_dialog(backup)
        app.click("#kb-backup-export")
        self.assertIn("was backed up to", self.notice(app, "ok").text)
        app.screenshot("backup-exported")
        document = json.loads(backup.read_text(encoding="utf-8"))
        self.assertEqual((document["format"], document["version"]), ("tessaloom-kb-backup", 2))
        self.assertEqual(len(document["docs"]), 2)
        self.assertTrue(document["chunks"] and document["vectors"])
        self.stop_app()

        fresh = harness.Profile()
        if not os.environ.get("TESS_UI_KEEP"):
            self.addCleanup(fresh.remove)
        self.app = app = harness.App(fresh, "app-fresh")
        harness.first_run_to_hashing(app)
        self.assertEqual(app.call("kb_list"), [])

        # A backup whose passages name a document it does not hold is refused whole.
        damaged = dict(document, chunks=[dict(document["chunks"][0], docId="doc_0000000000000000")]
                       + document["chunks"][1:])
        damaged_path = fresh.dir / "damaged.json"
        damaged_path.write_text(json.dumps(damaged), encoding="utf-8")
        self.restore(app, fresh, damaged_path)
        refused = self.notice(app, "error")
        self.assertEqual(refused.get_attribute("data-code"), "kb_import_invalid")
        self.assertIn("The backup is damaged: its parts do not fit together", refused.text)
        self.assertNotIn("kb_import_invalid:", harness.text(refused))
        # What the import said waits behind the closed Details line, as elsewhere on the page.
        details = refused.find_element(By.CSS_SELECTOR, "details#backup-detail")
        self.assertIsNone(details.get_attribute("open"))
        self.assertNotIn("Details:", harness.text(refused))
        self.assertEqual(app.call("kb_list"), [])
        app.screenshot("backup-refused")

        other = fresh.dir / "other.json"
        other.write_text(json.dumps(dict(document, format="some-other-tool")), encoding="utf-8")
        self.restore(app, fresh, other)
        app.wait_text("#backup-notice .backup-message", "not a Tessaloom knowledge base backup")

        # A backup of the older version carries no embedding space: restored, then indexed
        # again on request.
        legacy = dict(document, version=1,
                      vectors=[{k: v for k, v in vec.items() if k != "space"}
                               for vec in document["vectors"]])
        legacy_path = fresh.dir / "legacy.json"
        legacy_path.write_text(json.dumps(legacy), encoding="utf-8")
        self.restore(app, fresh, legacy_path)
        offer = self.notice(app, "warn")
        self.assertIn("indexed with another embedding model", offer.text)
        self.assertIn("older version", offer.text)
        app.wait_text("#kb-name", "Debian guide")
        app.screenshot("backup-rebuild-offer")
        app.click("#backup-reindex")
        app.wait_text("#backup-notice .backup-message", "Indexed again: 2 indexed, 0 failed")

        # The backup itself, restored beside it under a name of its own.
        self.restore(app, fresh, backup)
        # The notice of the re-index above is still up until the restore's own replaces it.
        app.wait_text('#backup-notice[data-state="ok"]',
                      "Restored “Debian guide (restored)”: 2 documents")
        app.wait_text("#kb-name", "Debian guide (restored)")
        app.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR,
                                                   ".doc-row .status-indexed")) == 2)
        app.screenshot("backup-restored")

        harness.configure_chat_model(app, self.server.endpoint, "sk-test-key")
        app.go("chat")
        Select(app.visible("#chat-kb")).select_by_visible_text("Debian guide (restored)")
        audit_support.ask(app, self.server, "What does debmake create?",
                          ["debmake creates the template files of a source package [1]."])
        answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
        self.assertIn("template files", answer.text)
        app.press(answer.find_element(By.CSS_SELECTOR, "details.sources summary"))
        passages = answer.find_elements(By.CSS_SELECTOR, ".passage")
        self.assertTrue(passages)
        self.assertTrue(harness.text(passages[0].find_element(By.CSS_SELECTOR, ".passage-doc"))
                        .endswith(".html"))
        prompt = self.server.posted("/v1/chat/completions")[-1]["body"]["messages"]
        self.assertIn("debmake", json.dumps(prompt))

        # A backup that carries a conversation, restored after the Chat page read its list:
        # the page shows the restored conversation beside the one it held.
        app.wait_text("#session-list .item", "What does debmake")
        app.go("library")
        with_chat = fresh.dir / "saved" / "with-chat.json"
        fresh.answer_dialog(with_chat)
        app.click("#kb-backup-export")
        app.wait_text('#backup-notice[data-state="ok"]', "was backed up to")
        self.restore(app, fresh, with_chat)
        app.wait_text('#backup-notice[data-state="ok"]', "1 conversation")
        app.go("chat")
        app.wait_text("#session-list", "Debian guide (restored) (restored)")
        self.assertEqual(len([item for item in app.find_all("#session-list .item")
                              if "What does debmake" in harness.text(item)]), 2)


if __name__ == "__main__":
    unittest.main()
