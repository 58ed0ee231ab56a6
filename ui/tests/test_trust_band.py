"""The trust band of an answer says what its score rates, in English, Chinese and Japanese:
the evidence behind the answer and what it cites, not whether the answer is right, and what
lowered the score, the heaviest first (an answer that cites no passage is told so first). It
never claims to compare the answer's words with the passages."""

import unittest

from selenium.webdriver.common.by import By

import harness
from test_answer_outcomes import answers, ask, no_english, set_language

# The words each language must show, and the claims of a comparison it must not make.
WORDS = {
    "en": {"rates": "rates the evidence behind the answer",
           "right": "not whether the answer is right",
           "lowered": "What lowered the score:", "uncited": "The answer cites no passage.",
           "score": "evidence score", "claims": r"matches the passages|match \d+%"},
    "zh": {"rates": "评价的是回答背后的依据", "right": "而不是回答是否正确",
           "lowered": "拉低评分的原因：", "uncited": "回答没有引用任何段落。",
           "score": "依据评分", "claims": "吻合"},
    "ja": {"rates": "回答の根拠と引用を評価した", "right": "回答が正しいかどうかではありません",
           "lowered": "評価を下げた要因：", "uncited": "回答はどの段落も引用していません。",
           "score": "根拠の評価", "claims": "一致度|段落と一致"},
}


class TrustBand(harness.WindowTest):
    def test_the_band_says_what_it_rates_and_what_lowered_it(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, "sk-trust")
        app.go("chat")
        self.server.stream(["The debmake command creates the template files."])
        self.server.release_all()
        ask(app, "What does debmake do?")

        for lang, words in WORDS.items():
            with self.subTest(lang=lang):
                if lang != "en":
                    set_language(app, lang)
                    app.go("chat")
                # The page draws its messages again once it has read them in the new
                # language: the band is found anew until it says what it rates.
                def band_in_words(d, w=words):
                    band = answers(app)[-1].find_element(By.CSS_SELECTOR, ".trust")
                    return band if w["rates"] in harness.text(band) else False
                band = app.wait_for(band_in_words,
                                    message=f"the band never said what it rates in {lang}")
                answer = answers(app)[-1]
                shown = harness.text(band)
                self.assertIn(words["right"], shown)
                self.assertIn(words["score"], shown)
                self.assertNotRegex(shown, words["claims"])
                self.assertEqual(harness.text(band.find_element(By.CSS_SELECTOR,
                                                                ".trust-lowered-by")),
                                 words["lowered"])
                lowered = band.find_elements(By.CSS_SELECTOR, ".trust-lowered li")
                self.assertEqual(harness.text(lowered[0]), words["uncited"])
                if lang != "en":
                    no_english(self, band)
                app.driver.execute_script("arguments[0].scrollIntoView({block: 'end'})", answer)
                app.screenshot(f"chat-trust-band-{lang}")


if __name__ == "__main__":
    unittest.main()
