"""The road from a first start to a first cited answer, in English, Chinese and Japanese, as a
person who reads every screen walks it in the real window: on a system in Chinese or
Japanese the first screen offers that language at once in its own words (the stored
language stays "en" until it is picked); the first-run notice, the folder preview and the
chat-model card show what a person needs to go on, with the rest behind Details or
Advanced, and the server card is folded to its title; the first knowledge base's name is
offered and the question box is ready to be typed into; and the road takes a person under
two minutes in every language.

Each step counts what the screen newly shows (the text in the window's view that no earlier
step showed): words are read at 240 a minute, ideographs and kana at 500 a minute; a click
costs a second, a typed character a third of a second (an ideograph or kana typed through an
input method a second), and the time the window itself takes is measured. The table is
printed and left beside the screenshots as road-times.txt."""

import os
import re
import time
import unittest

from selenium.webdriver.support.ui import Select

import harness
import kb_support

WORDS_PER_MINUTE = 240
CHARACTERS_PER_MINUTE = 500
CLICK_SECONDS = 1.0
KEY_SECONDS = 1 / 3
IME_CHARACTER_SECONDS = 1.0
# The native folder dialog: the folder found and chosen, then Open.
DIALOG_CLICKS = 3
# The person's part of the road (reading, clicks and typing) takes under two minutes in every
# language. The window's own time is measured and shown beside it, but it is the machine's,
# not the screens': a loaded machine only makes it longer.
LIMIT_SECONDS = {"en": 120, "zh": 120, "ja": 120}

CJK = re.compile(r"[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff66-\uff9f]")
WORD = re.compile(r"[A-Za-z0-9\u00c0-\u024f]+(?:[-'.’/_:][A-Za-z0-9\u00c0-\u024f]+)*")

# The system's language, the page's lang attribute and a question.
ROADS = {
    "en": ("en_US", "en", "What does the debmake command do?"),
    "zh": ("zh_CN", "zh-CN", "debmake 命令做什么？"),
    "ja": ("ja_JP", "ja", "debmake コマンドは何をしますか？"),
}

# The texts of the window that are drawn inside its view (inside each box that clips them,
# within `within` when given), with the chosen entry of each shown list, and the text of each
# field that is not a secret (its hint while it is empty), in the order of the page.
SHOWN_TEXTS = r"""
const within = arguments[0] ? document.querySelector(arguments[0]) : document.body;
const out = [];
const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
  right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
const open = (r) => r.right - r.left > 0.5 && r.bottom - r.top > 0.5;
// The part of the view an element's boxes may show: the view cut by every box that clips.
const room = (el) => {
  let r = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  for (let a = el.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX !== "visible" || s.overflowY !== "visible") r = cut(r, box(a.getBoundingClientRect()));
  }
  return r;
};
const drawn = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
const walker = document.createTreeWalker(within, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  const el = node.parentElement;
  if (!text || !el || el.closest("select, option, script, style") || !drawn(el)) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const space = room(el);
  if ([...range.getClientRects()].some((r) => open(cut(box(r), space)))) out.push(text);
}
for (const el of within.querySelectorAll("select, input, textarea")) {
  if (!drawn(el) || !open(cut(box(el.getBoundingClientRect()), room(el)))) continue;
  if (el.tagName === "SELECT") out.push(el.selectedOptions[0]?.textContent ?? "");
  else if (el.value && el.type !== "password" && el.type !== "checkbox") out.push(el.value);
  else if (!el.value && el.placeholder) out.push(el.placeholder);
}
return out;
"""

# The document list is drawn whole: each row has its type, its size and its passage count.
ROWS_COUNTED = r"""
const rows = [...document.querySelectorAll("#doc-viewport .doc-row")];
return rows.length > 0 && rows.every((r) => {
  const cells = [...r.children].map((c) => c.textContent.trim());
  return cells[1] !== "" && cells[2] !== "" && /^\d+$/.test(cells[3]);
});
"""


def reading_seconds(text):
    characters = len(CJK.findall(text))
    words = len(WORD.findall(CJK.sub(" ", text)))
    return words, characters, 60 * words / WORDS_PER_MINUTE + 60 * characters / CHARACTERS_PER_MINUTE


def typing_seconds(text):
    ime = len(CJK.findall(text))
    return ime * IME_CHARACTER_SECONDS + (len(text) - ime) * KEY_SECONDS


class Road:
    """The steps of one road: what each showed, what it cost and the table."""

    def __init__(self, app, lang, own):
        self.app = app
        self.lang = lang
        self.seen = set()
        self.own = own  # what the person typed or chose: their words, not the window's
        self.rows = []

    def step(self, name, clicks=0, typed="", waited=0.0, within=None, read=True):
        """Reads what the screen newly shows (within `within`, nothing when not `read`),
        then counts the step's clicks and typing."""
        shown = [t for t in self.app.driver.execute_script(SHOWN_TEXTS, within)
                 if t not in self.seen and not any(t in o or o.startswith(t.rstrip("…"))
                                                   for o in self.own)]
        self.seen.update(shown)
        if not read:
            shown = []
        if os.environ.get("TESS_ROAD_TEXTS"):
            print(f"--- {name}: {shown}", flush=True)
        words, characters, reading = reading_seconds("\n".join(shown))
        acting = clicks * CLICK_SECONDS + typing_seconds(typed)
        self.rows.append((name, words, characters, reading, clicks, len(typed), acting, waited))
        self.app.screenshot(f"road-{self.lang}-{len(self.rows):02d}-{name}")

    def total(self):
        return sum(r[3] + r[6] + r[7] for r in self.rows)

    def persons_part(self):
        return sum(r[3] + r[6] for r in self.rows)

    def table(self):
        lines = [f"{self.lang}: step                 words  chars  read s  clicks  typed  act s  "
                 "wait s"]
        for name, words, characters, reading, clicks, typed, acting, waited in self.rows:
            lines.append(f"    {name:<20} {words:>6} {characters:>6} {reading:>7.1f} {clicks:>7} "
                         f"{typed:>6} {acting:>6.1f} {waited:>7.1f}")
        lines.append(f"    total {self.total():.1f} s ({self.total() / 60:.2f} min), of which "
                     f"reading and acting {self.persons_part():.1f} s")
        return "\n".join(lines)


def timed(app, action, condition):
    """Runs `action` and waits on `condition`; the seconds the window took."""
    start = time.monotonic()
    action()
    app.wait_for(condition)
    return time.monotonic() - start


class ReadingRoad(kb_support.KbTest):
    def walk(self, lang):
        system, tag, question = ROADS[lang]
        self.profile.language = system
        folder = self.profile.documents(["ch04.en.html", "ch05.en.html"])
        start = time.monotonic()
        app = self.start_app()
        started = time.monotonic() - start
        endpoint, model, key = self.server.endpoint, "test-model", "none"
        road = Road(app, lang, [question, str(folder), endpoint, model])
        shown = lambda css: lambda d: app._first_shown(d, css)  # noqa: E731

        if lang != "en":
            # Offered at once, in its own words, while the page and the stored language are
            # still English.
            offer = app.visible("#lang-offer")
            self.assertEqual(app.find("#lang-offer-use").get_attribute("data-lang"), lang)
            self.assertEqual(offer.get_attribute("lang"), tag)
            self.assertIsNone(re.search(r"[A-Za-z]", harness.text(offer)), harness.text(offer))
            self.assertEqual(app.call("settings_get_all")["lang"], "en")
            # Who reads this language reads the offer, not the English around it.
            road.step("first-screen", clicks=1, waited=started, within="#lang-offer")
            app.press(app.find("#lang-offer-use"))
            app.wait_for(lambda d: d.execute_script("return document.documentElement.lang") == tag)
            app.wait_for(lambda d: not d.find_elements("id", "lang-offer"))
            self.assertEqual(app.call("settings_get_all")["lang"], lang)
            road.step("in-own-language", clicks=1)
        else:
            self.assertFalse(app.find_all("#lang-offer"))
            road.step("first-screen", clicks=1, waited=started)
        app.click("#chat-welcome-go")

        # The first-run notice: what to do first, the model's files behind Details.
        app.visible("#first-run")
        self.assertFalse(app.laid_out("#first-run-get"))
        road.step("first-run-notice", clicks=1)
        waited = timed(app, lambda: app.click("#use-hashing"),
                       lambda d: not d.find_element("id", "first-run").is_displayed())
        # With no knowledge base yet, the name field offers one: Create alone is enough.
        kb_name = app.find("#kb-create-name").get_attribute("value")
        self.assertTrue(kb_name.strip())
        if lang != "en":
            self.assertIsNone(re.search(r"[A-Za-z]", kb_name), kb_name)
        road.step("kb-to-create", clicks=1, waited=waited)
        waited = timed(app, lambda: app.click("#kb-create-button"),
                       lambda d: kb_name in harness.text(d.find_element("id", "kb-name")))
        road.step("kb-created", clicks=1 + DIALOG_CLICKS, waited=waited)

        # The folder preview: the counts and the mount, the rules behind Details.
        self.profile.answer_dialog(folder)
        waited = timed(app, lambda: app.click("#kb-mount"), shown("#scan-mount:enabled"))
        self.assertFalse(app.laid_out("#scan-rules"))
        # Nothing in the folder is left out: the mount's button says how many files it takes.
        self.assertFalse(app.laid_out("#scan-counts"))
        road.step("folder-preview", clicks=1, waited=waited)
        # Read once the list shows its end state: every row with its type, size and passages.
        waited = timed(app, lambda: app.click("#scan-mount:enabled"),
                       lambda d: shown('#kb-run-state[data-state="done"]')(d)
                       and d.execute_script(ROWS_COUNTED))
        # Indexing everything again and emptying the knowledge base wait behind More.
        for upkeep in ("#kb-reindex-all", "#kb-clear-all"):
            self.assertFalse(app.laid_out(upkeep), upkeep)
        road.step("indexed", clicks=1, waited=waited)

        # The chat model card: provider, address, model and key, the rest behind Advanced,
        # one Save.
        app.go("models")
        card = app.find("#m-save").find_element("xpath", "ancestor::section[@class='card'][1]")
        self.assertEqual(len([b for b in card.find_elements("css selector", "button.primary")
                              if b.is_displayed()]), 1)
        # The server card is one line: nothing in it is needed for a first answer.
        for hidden in ("#m-topP", "#m-mode", "#m-proxy", "#s-gateway", "#s-ocr"):
            self.assertFalse(app.laid_out(hidden), hidden)
        # The provider chosen from its list, three fields typed into, and Save: the endpoint
        # takes the typing at once once the provider is chosen.
        road.step("model-card", clicks=2 + 2 + 1, typed=endpoint + model + key)
        Select(app.find("#m-provider")).select_by_value("compatible")
        self.assertEqual(app.driver.execute_script("return document.activeElement.id"),
                         "m-endpoint")
        harness.configure_chat_model(app, endpoint, key, model)
        app.visible("#m-saved")
        road.step("model-saved", clicks=1)

        # The first question, answered with a citation.
        self.server.stream(["The debmake command ", "adds template files [1]."])
        self.server.release_all()
        app.go("chat")
        # The starter questions are read with the page once they are there.
        app.visible("#starters .starter")
        # Before the first conversation it has no title to read.
        self.assertFalse(app.laid_out("#chat-title"))
        # The question box waits to be typed into: the one click left is Send.
        self.assertEqual(app.driver.execute_script("return document.activeElement.id"),
                         "question")
        road.step("chat", clicks=1, typed=question)
        app.type("#question", question)
        waited = timed(app, lambda: app.click("#send"),
                       shown('.msg.assistant[data-trace-id^="tr_"] .cite'))
        # The road ends where the cited answer shows: its reading is the answer's, not the road's.
        road.step("cited-answer", waited=waited, read=False)

        table = road.table()
        print(table, flush=True)
        harness.SHOTS.mkdir(parents=True, exist_ok=True)
        with (harness.SHOTS / "road-times.txt").open("a") as f:
            f.write(table + "\n")
        self.assertLess(road.persons_part(), LIMIT_SECONDS[lang], table)

    def test_english(self):
        self.walk("en")

    def test_chinese(self):
        self.walk("zh")

    def test_japanese(self):
        self.walk("ja")


if __name__ == "__main__":
    unittest.main()
