"""A question asked inside a conversation is searched as asked, in English, Chinese and
Japanese, unless it leans on the one before: the retrieval query that the Audit page shows
for each answer holds the question alone for a new question ("limits" holds no "its"; eleven
ideographs are no short question) and the two questions together for a follow-up."""

import json
import unittest

from selenium.webdriver.common.by import By

import harness
from audit_support import open_audit, trace_rows

# Per conversation: the first question, then (question, whether it follows the one before).
CONVERSATIONS = [
    ("What does dh_make do?", [("What are the limits of the test lab budget?", False),
                               ("And its options?", True)]),
    ("dh_make 会生成哪些文件？", [("出差审批需要提交哪张表？", False), ("那预算呢？", True)]),
    ("dh_make はどんなファイルを作りますか？", [("出張の申請にはどの書類が必要ですか？", False),
                                               ("なぜですか？", True)]),
]


class FollowupSearch(harness.WindowTest):
    def ask(self, app, question):
        before = len(app.find_all('.msg.assistant[data-trace-id^="tr_"]'))
        app.type("#question", question)
        app.click("#send")
        app.wait_for(lambda d: len(app.find_all('.msg.assistant[data-trace-id^="tr_"]')) > before,
                     message=f"no answer to {question!r}")

    def retrieval_query(self, app, question):
        """The retrieval query of the answer to `question`, as the Audit page's trace shows it."""
        # The list draws its rows again after each pick: the row is found by its trace id,
        # read in one go inside a wait that reads a redrawn list again.
        def trace_id(d):
            for row in trace_rows(app):
                if harness.text(row.find_element(By.CSS_SELECTOR, ".trace-question")) == question:
                    return row.get_attribute("data-trace-id")
            return False
        found = app.wait_for(trace_id, message=f"no trace of {question!r}")
        app.click(f'.trace-row[data-trace-id="{found}"]')
        app.wait_text("#trace-detail .trace-question-text", question)
        app.click("#trace-detail details summary")
        return json.loads(harness.text(app.visible("#trace-request")))["retrievalQuery"]

    def test_new_questions_are_searched_alone_and_follow_ups_with_the_one_before(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        app.go("chat")
        # Before the first conversation the question box starts one, and "New conversation"
        # comes with it.
        for i, (first, rest) in enumerate(CONVERSATIONS):
            if i:
                app.click("#new-chat")
            self.ask(app, first)
            for question, _ in rest:
                self.ask(app, question)

        open_audit(app, sum(1 + len(rest) for _, rest in CONVERSATIONS))
        for first, rest in CONVERSATIONS:
            previous = first
            for question, follows in rest:
                with self.subTest(question=question):
                    want = f"{previous} {question}" if follows else question
                    self.assertEqual(self.retrieval_query(app, question), want)
                previous = question
        app.screenshot("audit-followup-query")


if __name__ == "__main__":
    unittest.main()
