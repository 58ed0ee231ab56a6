"""Every text of every page meets the WCAG AA contrast, in the light and in the dark theme:
4.5:1 against what it is drawn on, 3:1 for large text (24 px, or 18.66 px bold). The colours
are the computed ones of the real window: the text's colour over the backgrounds of its
element and its ancestors, composed as the page paints them, with the ancestors' opacity.
Disabled controls are exempt, as WCAG has them."""

import json
import unittest

import harness

DOCS = ["ch01.en.html", "ch02.en.html"]

# Walks the visible texts of the page and returns those below the contrast they need.
CHECK = r"""
const parse = (text) => {
  let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text);
  if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
  m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
  if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
  return null;
};
const over = (top, below) => {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
};
const luminance = (c) => {
  const [r, g, b] = c.slice(0, 3).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
const shown = (el) => {
  for (let e = el; e; e = e.parentElement) {
    if (e.hidden || e.closest("[hidden]")) return false;
    const s = getComputedStyle(e);
    if (s.display === "none" || s.visibility === "hidden") return false;
  }
  return el.getClientRects().length > 0;
};
const disabled = (el) => Boolean(el.closest("button:disabled, input:disabled, select:disabled, " +
  "textarea:disabled, fieldset:disabled, [aria-disabled='true']"));
const failures = [];
const seen = new Set();
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const el = node.parentElement;
  if (!node.textContent.trim() || seen.has(el) || !el) continue;
  seen.add(el);
  if (["OPTION", "SCRIPT", "STYLE"].includes(el.tagName) || !shown(el) || disabled(el)) continue;
  const chain = [];
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) {
    chain.push(e);
    opacity *= +getComputedStyle(e).opacity;
  }
  let background = [255, 255, 255, 1];
  for (const e of chain.reverse()) {
    const bg = parse(getComputedStyle(e).backgroundColor);
    if (bg && bg[3] > 0) background = over(bg, background);
  }
  const style = getComputedStyle(el);
  let color = parse(style.color);
  if (!color) continue;
  color = over([...color.slice(0, 3), color[3] * opacity], background);
  const size = parseFloat(style.fontSize);
  const large = size >= 24 || (size >= 18.66 && +style.fontWeight >= 700);
  const need = large ? 3 : 4.5;
  const got = ratio(color, background);
  if (got < need - 0.005) {
    failures.push({ text: node.textContent.trim().slice(0, 40), id: el.id,
      cls: el.className && String(el.className), tag: el.tagName, ratio: +got.toFixed(2), need,
      color: style.color, background: background.map(Math.round).join(",") });
  }
}
return JSON.stringify(failures);
"""


class Contrast(harness.WindowTest):
    def check_page(self, app, name):
        failures = json.loads(app.driver.execute_script(CHECK))
        return [dict(page=name, **f) for f in failures]

    def walk(self, app, theme):
        app.call("settings_set", {"key": "theme", "value": theme})
        app.driver.execute_script(f"document.documentElement.dataset.theme = '{theme}'")
        failures = []
        for page in ["chat", "library", "models", "audit", "prefs"]:
            app.go(page)
            if page == "chat":
                app.click("#session-list .item")
                app.visible('.msg.assistant[data-trace-id^="tr_"]')
            if page == "audit":
                app.visible(".trace-row")
            app.screenshot(f"contrast-{theme}-{page}")
            failures += self.check_page(app, page)
        return failures

    def test_every_text_meets_aa_contrast_in_both_themes(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide", self.profile.documents(DOCS))
        harness.configure_chat_model(app, self.server.endpoint, "sk-test-key-0002")
        app.go("chat")
        self.server.stream(["The `debmake` command **creates** files [1]."])
        self.server.release_all()
        app.type("#question", "What does debmake create?")
        app.click("#send")
        app.visible('.msg.assistant[data-trace-id^="tr_"]')
        failures = self.walk(app, "light") + self.walk(app, "dark")
        self.assertEqual(failures, [], json.dumps(failures, indent=1, ensure_ascii=False))


if __name__ == "__main__":
    unittest.main()
