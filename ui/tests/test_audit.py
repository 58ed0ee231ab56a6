"""The Audit page in the real window: the traces of three answers listed and inspected; with
trace sharing off nothing reaches the vendor service, also when a trace is deleted; a signed
Markdown report exported (saying so while it works), verified, then refused after one character of it was changed; a
signed CSV report with its byte-order mark; with sharing on, the pending traces uploaded as
a batch and one trace again on its own, in the service's wire format; the account's audit
package downloaded; and the trail cleared."""

import json
import re
import unittest

from selenium.webdriver.support.ui import Select

import audit_support
import harness
from audit_support import meta, open_audit, trace_rows

# The first holds markup and the second quotes the label of the signature block; the report
# must survive both.
QUESTIONS = ["What does debmake do? <!-- see | notes -->",
             "How are the template files made? TESSALOOM-SIGNATURE-V1",
             "Where does the license come from?"]

# Notes whether the export's line of work under way showed, in words, once the work began.
RECORD_WORKING = r"""
window.shownWorking = false;
const line = document.getElementById("audit-export-state");
new MutationObserver(() => {
  if (getComputedStyle(line).display !== "none" && line.textContent) window.shownWorking = true;
}).observe(line, { attributes: true, attributeFilter: ["hidden"] });
"""


class AuditPage(harness.WindowTest):
    def setUp(self):
        super().setUp()
        self.vendor = audit_support.VendorServer()
        self.addCleanup(self.vendor.close)

    def test_traces_reports_and_uploads(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, "sk-test-key")
        audit_support.set_server_url(app, self.vendor.origin)

        app.go("audit")
        app.visible("#trace-empty")
        app.screenshot("audit-empty")
        for question in QUESTIONS:
            audit_support.ask(app, self.server, question)

        # Sharing is off by default: the page says so and offers no upload.
        open_audit(app, 3)
        self.assertIn("3 answers traced", meta(app))
        self.assertIn("Trace sharing is off", app.visible("#audit-consent").text)
        self.assertFalse(app.find("#audit-upload-pending").is_displayed())
        first = trace_rows(app)[0]
        self.assertIn(QUESTIONS[-1], harness.text(first))
        app.press(first)
        app.wait_text("#trace-detail", QUESTIONS[-1])
        self.assertIn("Local only", harness.text(app.find("#trace-fields")))
        self.assertFalse(app.find_all("#trace-upload"))
        app.press(app.find("#trace-detail details summary"))
        request = json.loads(harness.text(app.visible("#trace-request")))
        self.assertEqual(request.get("model"), "test-model")
        app.screenshot("audit")

        # Deleting without sharing removes the trace here only.
        app.click("#trace-delete")
        app.wait_text("#confirm-trace-delete", "removed from this device")
        app.screenshot("audit-confirm-delete")
        app.click("#confirm-trace-delete-ok")
        app.wait_for(lambda d: len(trace_rows(app)) == 2)
        self.assertEqual(len(app.call("trace_list")), 2)
        # Nor does the service accept an upload without sharing.
        with self.assertRaisesRegex(RuntimeError, "trace_upload_requires_explicit_consent"):
            app.call("trace_batch_upload")
        self.assertEqual(self.vendor.trace_requests(), [])

        # A signed Markdown report, verified, then refused after one character changed.
        report = self.profile.dir / "audit-report.md"
        Select(app.find("#audit-format")).select_by_value("md")
        self.profile.answer_dialog(report)
        app.driver.execute_script(RECORD_WORKING)
        app.click("#audit-export")
        app.wait_text("#banner-text", "Signed report of 2 traces saved")
        # The export said it was at work while it signed and saved, and says so no more.
        self.assertTrue(app.driver.execute_script("return window.shownWorking"))
        self.assertFalse(app.find("#audit-export-state").is_displayed())
        content = report.read_text(encoding="utf-8")
        self.assertTrue(content.startswith("# Tessaloom audit report"), content[:80])
        self.assertIn("\n---\n<!-- TESSALOOM-SIGNATURE-V1\n", content)
        self.assertIn("records: 2\n", content)
        self.assertIn("How are the template files made? TESSALOOM-SIGNATURE\u2011V1", content)
        self.assertEqual(content.count("TESSALOOM-SIGNATURE-V1"), 1)
        self.assertIn("What does debmake do? &lt;!-- see \\| notes --&gt;", content)
        # Each row says its outcome in words, and the block names this device by its id.
        rows = [line for line in content.split("\n") if line.startswith("| ")][2:]
        self.assertEqual(len(rows), 2, rows)
        for row in rows:
            self.assertEqual(row.strip("| ").split(" | ")[2], "Answered", row)
        device = re.search(r"\ndevice: (.*)\n", content).group(1)
        self.assertRegex(device, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")
        self.assertEqual(app.call("get_device_id"), device)

        self.profile.answer_dialog(report)
        app.click("#audit-verify")
        app.visible('#audit-verdict[data-valid="true"]')
        self.assertIn("has not been changed", harness.text(app.find("#audit-verdict")))
        app.wait_text("#audit-verdict dd", device)
        self.assertIn("records: 2", content)
        app.screenshot("audit-report-verified")

        changed = content.replace("audit report", "audit reporT", 1)
        self.assertEqual(len(changed), len(content))
        report.write_text(changed, encoding="utf-8")
        self.profile.answer_dialog(report)
        app.click("#audit-verify")
        verdict = app.visible('#audit-verdict[data-valid="false"]')
        self.assertEqual(verdict.get_attribute("data-reason"), "modified")
        app.wait_text("#verdict-reason", "changed since it was exported")
        app.screenshot("audit-report-modified")

        # A CSV report begins with the byte-order mark and carries the block as comments.
        sheet = self.profile.dir / "audit-report.csv"
        Select(app.find("#audit-format")).select_by_value("csv")
        self.profile.answer_dialog(sheet)
        app.click("#audit-export")
        app.wait_for(lambda d: sheet.exists())
        raw = sheet.read_bytes()
        self.assertTrue(raw.startswith(b"\xef\xbb\xbftraceId,at,status,model"), raw[:40])
        self.assertIn(b"\n# TESSALOOM-SIGNATURE-V1\n# exported_at: ", raw)
        self.profile.answer_dialog(sheet)
        app.click("#audit-verify")
        app.wait_for(lambda d: app.find("#verdict-title").text == "Signature valid")
        self.assertEqual(self.vendor.trace_requests(), [])

        # Sharing on (switched on the Preferences page): the two pending go as one batch.
        app.call("settings_set", {"key": "trace_consent", "value": "true"})
        app.go("chat")
        open_audit(app, 2)
        self.assertFalse(app.find("#audit-consent").is_displayed())
        self.assertIn("2 not uploaded", meta(app))
        # A service that is busy says so in words, and nothing counts as uploaded.
        self.vendor.refuse_next(429)
        app.click("#audit-upload-pending")
        app.wait_text("#banner-text", "too many uploads")
        self.assertIn("2 not uploaded", meta(app))
        self.assertFalse(any(t["uploaded"] for t in app.call("trace_list")))
        app.click("#audit-upload-pending")
        app.wait_text("#banner-text", "2 traces uploaded")
        app.wait_text("#audit-meta", "0 not uploaded")
        app.wait_for(lambda d: not app.find("#audit-upload-pending").is_enabled())
        refused, batch = self.vendor.trace_requests()
        self.assertEqual(refused["body"], batch["body"])
        self.assertEqual((batch["method"], batch["path"], batch["type"]),
                         ("POST", "/api/v1/traces/batch-submit", "application/json"))
        sent = batch["body"]["traces"]
        self.assertEqual(sorted(t["promptSummary"] for t in sent), sorted(QUESTIONS[:2]))
        self.assertEqual(sorted(sent[0]), ["chunkIds", "kbId", "latencyMs", "model",
                                           "promptSummary", "resultSummary", "sessionId",
                                           "status", "timestamp", "tokensIn", "tokensOut",
                                           "traceId"])
        self.assertTrue(all(t["uploaded"] for t in app.call("trace_list")))
        # The rows are drawn anew on the next frame.
        app.wait_for(lambda d: len(app.find_all("#trace-viewport .up.yes")) == 2,
                     message="the rows do not show the uploads")

        # One trace sent again on its own: the trace object itself.
        app.press(trace_rows(app)[1])
        app.click("#trace-upload")
        app.wait_text("#banner-text", "The trace was uploaded.")
        single = self.vendor.to("/api/v1/traces/submit")
        self.assertEqual(len(single), 1)
        self.assertEqual(single[0]["body"]["promptSummary"], QUESTIONS[0])
        app.screenshot("audit-uploaded")

        # With sharing on, a deletion also reaches the service's copy.
        trace_id = single[0]["body"]["traceId"]
        app.click("#trace-delete")
        app.wait_text("#confirm-trace-delete", "the service is asked to delete its copy")
        app.click("#confirm-trace-delete-ok")
        app.wait_for(lambda d: len(trace_rows(app)) == 1)
        app.wait_text("#audit-meta", "1 answer traced ·")
        app.wait_for(lambda d: self.vendor.to(f"/api/v1/traces/{trace_id}"))
        self.assertEqual(self.vendor.to(f"/api/v1/traces/{trace_id}")[0]["method"], "DELETE")

        # The account's audit package, once signed in (the access key the sign-in stores).
        package = self.profile.dir / "downloads" / "audit-package.zip"
        self.profile.answer_dialog(package)
        app.click("#audit-package")
        app.wait_text("#banner-text", "Sign in to your account first")
        self.assertFalse(package.exists())
        app.call("secret_set", {"name": "gateway_access_key", "value": "gk-test-4711"})
        for part, value in (("year", "2026"), ("month", "1"), ("day", "1")):
            Select(app.find(f"#audit-from-{part}")).select_by_value(value)
        self.profile.answer_dialog(package)
        app.click("#audit-package")
        app.wait_text("#banner-text", audit_support.REPORT_ID)
        self.assertEqual(package.read_bytes(), audit_support.PACKAGE)
        [fetch] = [r for r in self.vendor.to("/api/v1/audit/report-package") if r["auth"]]
        self.assertEqual(fetch["auth"], "Bearer gk-test-4711")
        self.assertEqual(fetch["query"], {"from": ["2026-01-01"]})

        # Clearing asks once more, then leaves the empty trail.
        app.click("#audit-clear")
        app.wait_text("#confirm-trace-clear", "Delete every trace?")
        app.click("#confirm-trace-clear-ok")
        app.visible("#trace-empty")
        app.wait_for(lambda d: not app.find("#audit-clear").is_enabled())
        self.assertEqual(app.call("trace_list"), [])
        # The list redraws its rows on the next frame.
        app.wait_for(lambda d: not trace_rows(app))
        self.assertNotIn("gk-test-4711", app.page_source())

        # The page in the other two languages.
        for lang, title, empty in (("zh", "审计记录", "还没有记录"),
                                   ("ja", "監査記録", "まだ記録がありません")):
            app.go("prefs")
            Select(app.visible("#pref-lang")).select_by_value(lang)
            app.go("audit")
            app.wait_text("#audit-title", title)
            app.wait_text("#trace-empty", empty)
            # The verdict on a signed report names the device in this language's page.
            self.profile.answer_dialog(sheet)
            app.click("#audit-verify")
            app.visible('#audit-verdict[data-valid="true"]')
            app.wait_text("#audit-verdict dd", device)
            app.screenshot(f"audit-verified-{lang}")
        app.screenshot("audit-ja")


if __name__ == "__main__":
    unittest.main()
