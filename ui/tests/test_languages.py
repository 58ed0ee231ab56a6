"""Every page in Simplified Chinese and in Japanese, with something on each to read: a
knowledge base with a document that failed (a damaged Word file) and its problem open, a
conversation with an answer, the trace of that answer open on the Audit page, Model
Settings after a model test and a fetched model list, Preferences after a failed update
check, and a backup that could not be written. On every page no English word, raw error code or US-style date may be seen outside
the user's own data: names of documents and knowledge bases, passages, questions and
answers, model names, URLs and file paths are left out by their elements, nothing else."""

import re
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
import kb_support

DOCS = ["ch01.zh-cn.html", "ch02.zh-cn.html"]
PIECES = ["debmake 命令会创建模板文件 [1]。"]

# The elements that hold the user's own data, and the names of the languages, each written
# in its own language.
USER_DATA = ", ".join([
    # knowledge bases, documents, their files and passages
    ".item-name", "#kb-name", ".doc-name", "#doc-title", "#doc-path", ".path", "#scan-path",
    ".page-text", ".chunk p", ".passage-doc", ".passage-text", ".hit-name", ".hit-text",
    ".kb-name", ".item-sub", "#chat-kb", "code.chip",
    # questions and answers
    ".msg-body", "#chat-title", ".starter", ".trace-question", ".trace-question-text",
    "#trace-request", "#trace-response",
    # model names, addresses, identifiers and the installation's folders
    ".model-name", ".trace-model", ".trace-id", "#m-proxy", "#about dd",
    # the language menu
    "#pref-lang",
])

# Words that are names in every language: the product, providers, programs, formats, units.
NAMES = {"Tessaloom", "OpenAI", "Anthropic", "Word", "LibreOffice", "WPS", "Markdown", "Top",
         "ms", "docx", "xlsx", "http", "https", "socks5", "WinHTTP"}

COLLECT = """
const exclude = arguments[0];
const seen = [];
const shown = (el) => el.getClientRects().length > 0 &&
  getComputedStyle(el).visibility !== "hidden";
const where = (el) => {
  const parts = [];
  for (let e = el; e && e !== document.body && parts.length < 3; e = e.parentElement) {
    parts.unshift(e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") +
      (e.classList.length ? "." + [...e.classList].join(".") : ""));
  }
  return parts.join(" > ");
};
// What a closed <details> holds beside its summary is not drawn.
const folded = (el) => {
  const closed = "details:not([open])";
  for (let d = el.closest(closed); d; d = d.parentElement?.closest(closed)) {
    if (!el.closest("summary") || el.closest("summary").parentElement !== d) return true;
  }
  return false;
};
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  const text = n.nodeValue.trim();
  if (!text || !el || el.closest(exclude) || el.closest("script, style, select")) continue;
  if (shown(el) && !folded(el)) seen.push([where(el), text]);
}
for (const el of document.querySelectorAll("input, textarea")) {
  if (!el.value && el.placeholder && shown(el) && !el.closest(exclude)) {
    seen.push([where(el) + "[placeholder]", el.placeholder]);
  }
}
for (const el of document.querySelectorAll("select")) {
  if (shown(el) && !el.closest(exclude) && el.selectedOptions[0]) {
    seen.push([where(el) + " option", el.selectedOptions[0].text]);
  }
}
return seen;
"""

CODE = re.compile(r"\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b")
US_DATE = re.compile(r"\b\d{1,2}/\d{1,2}/\d{2,4}\b|\b[AP]M\b")
WORD = re.compile(r"(\.?)([A-Za-z][A-Za-z0-9]*)")


def faults(text):
    """What in one visible text is not in the page's language."""
    found = [f"code {m}" for m in CODE.findall(text)]
    found += [f"US date {m}" for m in US_DATE.findall(text)]
    for dot, word in WORD.findall(text):
        if len(word) < 2 or word in NAMES or dot or re.fullmatch(r"[A-Z0-9]{2,5}", word):
            continue
        found.append(f"English {word!r}")
    return found


class EveryPageInTwoLanguages(kb_support.KbTest):
    def check(self, app, name):
        """Collects what the page on view shows against the rules; a screenshot for each."""
        app.screenshot(f"languages-{name}")
        seen = app.driver.execute_script(COLLECT, USER_DATA)
        # The page's own words are there to read: the title bar's and the page's.
        self.assertGreater(len(seen), 15, f"{name}: {seen}")
        for where, text in seen:
            for fault in faults(text):
                self.problems.append(f"{name}: {fault} in {where}: {text!r}")

    def test_every_page_in_chinese_and_japanese(self):
        self.problems = []
        app = self.start_app()
        app.go("prefs")
        Select(app.visible("#pref-lang")).select_by_value("zh")
        app.wait_text('.tab[data-page="chat"]', "对话")
        harness.first_run_to_hashing(app)

        kb_support.create_kb(app, "打包指南")
        files = self.profile.documents(DOCS)
        damaged = kb_support.damaged_docx(files / "季度报告.docx")
        self.profile.answer_dialog([files / DOCS[0], files / DOCS[1], damaged])
        app.click("#kb-import")
        app.visible('#kb-run-state[data-state="done"]')

        # Asked before a key is set: answered from the passages without a model call.
        app.go("chat")
        app.type("#question", "没有密钥时 debmake 做什么？")
        app.click("#send")
        app.visible('.msg.assistant[data-trace-id^="tr_"]')

        harness.configure_chat_model(app, self.server.endpoint, "sk-languages-0001")
        app.go("chat")
        app.click("#new-chat")
        self.server.stream(PIECES)
        self.server.release_all()
        app.type("#question", "debmake 命令做什么？")
        app.click("#send")
        app.visible('.msg.assistant[data-trace-id^="tr_"]')

        not_a_folder = self.profile.dir / "报告"
        not_a_folder.write_text("a file where the backup's folder would be")
        for lang in ("zh", "ja"):
            app.go("prefs")
            Select(app.visible("#pref-lang")).select_by_value(lang)
            app.click(".update-buttons button")
            app.visible("#update-error")
            self.check(app, f"{lang}-prefs")

            app.go("chat")
            app.click("#session-list .item")
            app.visible('.msg.assistant[data-trace-id^="tr_"]')
            self.check(app, f"{lang}-chat")

            app.go("library")
            app.visible(".doc-row")
            if not app.find("#kb-run-errors").get_attribute("open"):
                app.click("#kb-run-errors summary")
            self.check(app, f"{lang}-library")
            # A backup that cannot be written (its folder's place holds a file) says why.
            self.profile.answer_dialog(not_a_folder / "备份.json")
            app.click("#kb-backup-export")
            app.wait_text('#backup-notice[data-state="error"]',
                          {"zh": "备份未写入", "ja": "バックアップを書き出せませんでした"}[lang])
            self.check(app, f"{lang}-backup-failed")
            app.click("#backup-notice-close")
            kb_support.click_in_row(app, damaged.name, ".doc-name")
            app.visible("#doc-error-text")
            self.check(app, f"{lang}-document")
            app.click("#doc-back")

            app.go("models")
            app.click("#m-test")
            app.visible("#m-test-result")
            app.click("#m-fetch")
            app.visible("#m-fetch-result")
            self.check(app, f"{lang}-models")
            app.driver.execute_script("arguments[0].scrollIntoView()", app.find("#e-space"))
            self.check(app, f"{lang}-models-embedding")

            app.go("audit")
            app.wait_for(lambda d: len(app.find_all(".trace-row[data-trace-id]")) == 2)
            # The list draws its rows anew on the next frame: their ids, read at once.
            ids = app.driver.execute_script(
                "return [...document.querySelectorAll('.trace-row[data-trace-id]')]"
                ".map((row) => row.dataset.traceId)")
            row = '.trace-row[data-trace-id="{}"]'.format
            # The model column names no model for the answer given without one.
            # A redraw may still replace a row while it is read, so each is read until it holds.
            model = lambda i: harness.text(app.find(f"{row(ids[i])} .trace-model"))
            app.wait_for(lambda d: model(1) == "—", message="the answer without a model names one")
            app.wait_for(lambda d: model(0) == "test-model", message="the model is not named")
            app.click(row(ids[1]))
            without = {"zh": "没有询问模型", "ja": "モデルには問い合わせていません"}[lang]
            app.wait_text("#trace-result", without)
            self.check(app, f"{lang}-audit-without-model")
            app.click(row(ids[0]))
            app.wait_text("#trace-result", {"zh": "“打包指南”", "ja": "「打包指南」"}[lang])
            self.check(app, f"{lang}-audit")

        self.assertEqual(self.problems, [], "\n".join(self.problems))


if __name__ == "__main__":
    unittest.main()
