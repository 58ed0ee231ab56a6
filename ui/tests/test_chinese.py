"""The first question in Simplified Chinese: the interface switched to 简体中文 in
Preferences, a first run without the local model, Chinese debmake-doc pages mounted, a
streamed Chinese answer with citations, the trust band and the rating in Chinese, and the
conversation reopened after a restart, still in Chinese."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness

DOCS = ["ch01.zh-cn.html", "ch02.zh-cn.html", "ch03.zh-cn.html"]
PIECES = ["debmake 命令", "会创建 Debian 源代码包的模板文件 [1]。", "它还会填写 debian/control [2]。"]


class Chinese(harness.WindowTest):
    def test_first_question_in_chinese_and_back_after_a_restart(self):
        app = self.start_app()
        app.go("prefs")
        Select(app.visible("#pref-lang")).select_by_value("zh")
        app.wait_for(lambda d: [harness.text(t) for t in d.find_elements(By.CSS_SELECTOR, ".tab")]
                     == ["对话", "知识库", "模型设置", "审计", "偏好设置"])
        app.screenshot("prefs-zh")

        harness.first_run_to_hashing(app)
        self.assertIn("本地嵌入模型", app.page_text() + app.find("#first-run").get_attribute(
            "textContent"))
        harness.create_and_mount(app, self.profile, "Debian 打包", self.profile.documents(DOCS))
        self.assertIn("索引完成：成功 3。", harness.text(app.find("#kb-run-state")))
        app.screenshot("library-zh")

        harness.configure_chat_model(app, self.server.endpoint, "sk-zh-secret-0815")
        app.go("chat")
        self.server.stream(PIECES)
        app.type("#question", "debmake 命令对 Debian 源代码包做什么？")
        app.click("#send")
        self.server.release(0)
        app.wait_text(".msg.assistant.streaming .msg-body", "debmake 命令")
        self.assertIn("正在撰写回答", harness.text(app.find(".msg.assistant.streaming")))
        self.server.release(1)
        app.wait_text(".msg.assistant.streaming .msg-body", "模板文件")
        self.server.release(2)

        answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
        self.assertEqual([c.text for c in answer.find_elements(By.CSS_SELECTOR, "a.cite")],
                         ["[1]", "[2]"])
        self.assertIn("证据", harness.text(answer))
        trust = answer.find_element(By.CSS_SELECTOR, ".trust")
        # What the score rates: the evidence behind the answer, not whether it is right.
        self.assertIn("段落", harness.text(trust))
        self.assertIn("依据评分", harness.text(trust))
        app.press(answer.find_element(By.CSS_SELECTOR, ".rate.up"))
        app.wait_text(".rating", "您认为这个回答有帮助。")
        # The session is titled with the question's first 24 characters, shown as going on.
        self.assertEqual(harness.text(app.find("#chat-title")), "debmake 命令对 Debian 源代码包做…")
        app.screenshot("chat-zh")

        app = self.restart_app()
        app.wait_for(lambda d: harness.text(d.find_element(By.CSS_SELECTOR, ".tab.active")) == "对话")
        app.click("#session-list .item")
        answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
        self.assertIn("模板文件", harness.text(answer))
        self.assertIn("您认为这个回答有帮助。", harness.text(answer))
        self.assertIn("段落", harness.text(answer.find_element(By.CSS_SELECTOR, ".trust")))


if __name__ == "__main__":
    unittest.main()
