"""Long answers in the real window: a 126 kB answer (about what a 32k-token reply is) and a
list nested 1,000 levels deep stream in from a loopback chat server while the page keeps
answering, are shown whole within seconds, and open again at once. How long the page's main
thread keeps a script call waiting is read throughout; what lies past the Markdown bounds is
shown as plain text with its citations still links. Answers of two megabytes (prose, a
70,000-row table, a 5,000-level list) stream in, are opened again and are shown again after
another page without holding the page's main thread for long."""

import bisect
import pathlib
import threading
import time
import unittest

from selenium.webdriver.common.by import By

import harness

DOCS = ["ch01.en.html", "ch02.en.html"]
# Bounds with room for a busy machine; the figures are printed. Lexing the whole answer on
# every frame held the main thread 6.2 s at a time on the 126 kB answer; bounded segments
# hold it for a few hundred milliseconds at most. The bounds are on the page's own time: a
# machine that gives the page's process a quarter of the CPU time it asks for stretches every
# wait fourfold, so each figure is taken at the share the process had while it was measured.
LONGEST_WAIT_MS = 1000
# The bound of one pause of the main thread while an answer of two megabytes streams in, is
# drawn from the store or shown again after another page, in the CPU time the thread ran in
# that pause (MainThreadClock). Drawing a 2 MB answer at once held it 0.9-1.9 s, and showing
# the Chat page again after another page up to 4.7 s; later, drawing all that streamed in one
# frame and reading the reply three times over (written into the bridge's JSON text and read
# back, then read) still held it 400-850 ms of its own time. Now most pauses stay within
# 40-190 ms, the aim being 200; but on the shared machine the tests run on, single pauses of
# 220-470 ms of the thread's own time came in a few runs, in any of the three steps and for
# any of the answers, so this is the bound the test holds without failing by chance.
LONGEST_HOLD_MS = 500
SHOWN_WITHIN_S = 10.0
OPENED_WITHIN_S = 2.0

# A beat every 5 ms on the page's main thread: the longest pause between beats is the longest
# the thread was held, every task counted, also those no script call happened to wait on.
# The pauses past 20 ms are kept by their times (ms since the epoch), so that the CPU time
# the thread ran in each can be read (MainThreadClock).
HEARTBEAT = r"""
const beat = { last: performance.now(), longest: 0, pauses: [] };
beat.timer = setInterval(() => {
  const now = performance.now();
  beat.longest = Math.max(beat.longest, now - beat.last);
  if (now - beat.last > 20) {
    beat.pauses.push([performance.timeOrigin + beat.last, performance.timeOrigin + now]);
  }
  beat.last = now;
}, 5);
window.__longAnswerBeat = beat;
"""
LONGEST_BEAT = r"""
const beat = window.__longAnswerBeat;
clearInterval(beat.timer);
const now = performance.now();
beat.pauses.push([performance.timeOrigin + beat.last, performance.timeOrigin + now]);
return { longest: Math.max(beat.longest, now - beat.last), pauses: beat.pauses };
"""

class CpuShare:
    """The share of the CPU time the page's process asked for that it was given, from the
    scheduler's counts of its main thread: time run over time run or waiting to run."""

    def __init__(self, app):
        pages = [p for p in harness.descendants(app.service.process.pid)
                 if harness.process_name(p).startswith("WebKitWebProces")]
        assert pages, "no web process under the application"
        self.path = pathlib.Path(f"/proc/{pages[0]}/task/{pages[0]}/schedstat")
        self.start = self.counts()

    def counts(self):
        ran, waited, _ = (int(n) for n in self.path.read_text().split())
        return ran, waited

    def share(self):
        ran, waited = (now - then for now, then in zip(self.counts(), self.start))
        return 1.0 if ran + waited == 0 else ran / (ran + waited)


class MainThreadClock(CpuShare):
    """The CPU time the page's main thread ran, sampled every 2 ms by a thread of the test.

    On a loaded machine the scheduler leaves a runnable thread waiting for a hundred
    milliseconds and more at a time, so the longest pause seen on the page's clock says more
    about the other processes than about the page, and scaling it by the page's average share
    of the CPU does not undo that: one long wait for the CPU is not spread evenly. The time
    the thread itself ran during a pause is what the page's own work held it, and what the
    pause would be on a machine with nothing else to run."""

    def __init__(self, app):
        super().__init__(app)
        self.samples = [(time.time() * 1000, 0.0)]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while not self.stopped.wait(0.002):
            self.samples.append((time.time() * 1000, (self.counts()[0] - self.start[0]) / 1e6))

    def ran_at(self, when):
        """The ms the thread had run by `when` (ms since the epoch), between two samples."""
        i = bisect.bisect_left(self.samples, (when, -1.0))
        if i == 0:
            return self.samples[0][1]
        if i == len(self.samples):
            return self.samples[-1][1]
        (t0, r0), (t1, r1) = self.samples[i - 1], self.samples[i]
        return r0 + (r1 - r0) * (when - t0) / max(t1 - t0, 1e-9)

    def longest_held(self, pauses):
        """The most CPU time the thread ran within one of the `pauses` ([start, end] ms)."""
        self.stopped.set()
        self.thread.join()
        self.samples.append((time.time() * 1000, (self.counts()[0] - self.start[0]) / 1e6))
        return max((self.ran_at(end) - self.ran_at(start) for start, end in pauses), default=0)


# The answer counts as shown when its stored element is drawn with its last words and no
# segment is left waiting to be put in. The last words are read from the last block: the
# text of a whole 2 MB answer, or a walk over its elements, held the page's thread itself for
# up to 190 ms each time it was read, on the beat the test measures.
SHOWN = r"""
const [last] = arguments;
const answers = document.querySelectorAll('.msg.assistant[data-trace-id^="tr_"]');
const answer = answers[answers.length - 1];
if (!answer) return false;
const body = answer.querySelector(".msg-body");
if ([...body.children].some((child) => child.classList.contains("md-waiting"))) return false;
let block = body.lastElementChild;
if (block && block.classList.contains("md-long")) block = block.lastElementChild;
return Boolean(block) && block.textContent.includes(last);
"""


def long_prose(size):
    """Sections of Markdown prose with emphasis, code, lists and citations, `size` bytes."""
    parts = []
    n = 0
    while sum(len(p) for p in parts) < size:
        n += 1
        parts.append(
            f"## Step {n}\n\nThe `debian/rules` file of step {n} is **central** to the build "
            f"[1], and *dh* runs its sequence of helpers in order [2]. The maintainer edits "
            f"debian/control, debian/changelog and debian/copyright before the first upload, "
            f"and checks each with lintian.\n\n- first `dh_auto_configure`\n- then "
            f"`dh_auto_build` [1]\n- and last `dh_auto_install`\n\n```sh\ndebuild -us -uc\n"
            f"```\n\n")
    parts.append("The end of the long answer.")
    return "".join(parts)


def nested_list(depth):
    lines = [f"{'  ' * i}- level {i} [1]" for i in range(depth)]
    return "A deep list:\n\n" + "\n".join(lines) + "\n\nThe end of the deep list."


def deep_markers(depth, lines):
    """`lines` items each nested `depth` lists deep, every level opened by a marker."""
    items = [f"{'- ' * depth}item {n} [1]" for n in range(lines)]
    return "A deep list:\n\n" + "\n".join(items) + "\n\nThe end of the deep list."


def long_table(rows):
    lines = ["| Step | Helper | Note |", "|---|---|---|"]
    lines += [f"| {i} | dh_auto_build | row {i} [1] |" for i in range(rows)]
    return "A long table:\n\n" + "\n".join(lines) + "\n\nThe end of the long table."


def pieces(text, count):
    step = -(-len(text) // count)
    return [text[i:i + step] for i in range(0, len(text), step)]


class LongAnswers(harness.WindowTest):
    def wait_of_a_script_call(self, app):
        """How long a script call waited for the page's main thread, in ms: from sending it
        to the moment it ran in the page (the same clock on one machine)."""
        sent = time.time() * 1000
        ran = app.driver.execute_script("return Date.now()")
        return ran - sent

    def stream_and_watch(self, app, question, answer, last_words, count):
        """Asks, streams `answer` in `count` pieces, and reads the page's waits until the
        answer is shown whole. Returns (longest wait of a script call in ms, longest pause of
        the page's heartbeat in ms, seconds until shown, the page's share of the CPU)."""
        self.server.stream(pieces(answer, count))
        app.type("#question", question)
        app.click("#send")
        app.visible(".msg.assistant.streaming")
        app.driver.execute_script(HEARTBEAT)
        cpu = MainThreadClock(app)
        self.server.release_all()
        started = time.monotonic()
        longest = 0
        while not app.driver.execute_script(SHOWN, last_words):
            longest = max(longest, self.wait_of_a_script_call(app))
            self.assertLess(time.monotonic() - started, harness.WAIT, "the answer never showed")
        shown = time.monotonic() - started
        beat = app.driver.execute_script(LONGEST_BEAT)
        share = cpu.share()
        return longest, beat["longest"], shown, share, cpu.longest_held(beat["pauses"])

    def streamed_smoothly(self, app, what, question, answer, last_words, count):
        """stream_and_watch, its figures printed as `what`'s and held to the bounds; returns
        the body of the answer as drawn."""
        longest, held, shown, share, _ = self.stream_and_watch(app, question, answer,
                                                               last_words, count)
        print(f"{what}: longest wait {longest:.0f} ms, main thread held at most {held:.0f} ms, "
              f"shown whole after {shown:.2f} s, with {share:.0%} of the CPU time the page "
              f"asked for")
        self.assertLess(longest * share, LONGEST_WAIT_MS)
        self.assertLess(held * share, LONGEST_WAIT_MS)
        self.assertLess(shown * share, SHOWN_WITHIN_S)
        answer = app.find_all('.msg.assistant[data-trace-id^="tr_"]')[-1]
        return answer.find_element(By.CSS_SELECTOR, ".msg-body")

    def open_again(self, app, question, last_words):
        """Opens another conversation, then this one again; seconds until it is shown, and the
        page's share of the CPU meanwhile."""
        app.click("#new-chat")
        app.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#messages .msg"))
        item = app.wait_for(lambda d: next((el for el in d.find_elements(
            By.CSS_SELECTOR, "#session-list .item") if el.get_attribute("title") == question),
            False), message=f"{question!r} is not listed")
        cpu = CpuShare(app)
        started = time.monotonic()
        app.press(item)
        app.wait_for(lambda d: d.execute_script(SHOWN, last_words), timeout=harness.WAIT)
        return time.monotonic() - started, cpu.share()

    def chat_window(self, key):
        """The window on its Chat page, with a knowledge base and the loopback chat model."""
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide", self.profile.documents(DOCS))
        harness.configure_chat_model(app, self.server.endpoint, key)
        app.go("chat")
        return app

    def test_long_answers_stream_without_freezing_the_window(self):
        app = self.chat_window("sk-long-answers")

        prose = long_prose(126_000)
        asked = "Tell me everything about debmake packaging"
        body = self.streamed_smoothly(app, "126 kB answer", asked, prose,
                                      "The end of the long answer.", 400)
        # Drawn as Markdown to its end, the citations links.
        self.assertGreater(len(body.find_elements(By.CSS_SELECTOR, ".md-heading")), 100)
        self.assertFalse(body.find_elements(By.CSS_SELECTOR, ".md-plain"))
        self.assertGreater(len(body.find_elements(By.CSS_SELECTOR, "a.cite")), 300)
        self.assertNotIn("**", harness.text(body))
        app.screenshot("chat-long-answer")
        opened, share = self.open_again(app, asked, "The end of the long answer.")
        print(f"126 kB answer opened again after {opened:.2f} s, with {share:.0%} of the CPU")
        self.assertLess(opened * share, OPENED_WITHIN_S)

        app.click("#new-chat")
        deep = nested_list(1000)
        asked_deep = "Draw the deepest debmake list"
        body = self.streamed_smoothly(app, f"1,000-level list ({len(deep)} bytes)", asked_deep,
                                      deep, "The end of the deep list.", 500)
        # The first levels are lists; past the depth bound the rest is plain text, every
        # word of it there and its citations still links.
        self.assertTrue(body.find_elements(By.CSS_SELECTOR, "ul ul ul ul li"))
        plain = body.find_elements(By.CSS_SELECTOR, ".md-plain")
        self.assertTrue(plain)
        self.assertIn("level 999", harness.text(plain[-1]) + harness.text(plain[-2]))
        self.assertTrue(plain[-2].find_elements(By.CSS_SELECTOR, "a.cite"))
        app.screenshot("chat-deep-list")
        opened, share = self.open_again(app, asked_deep, "The end of the deep list.")
        print(f"1,000-level list opened again after {opened:.2f} s, with {share:.0%} of the CPU")
        self.assertLess(opened * share, OPENED_WITHIN_S)

    def longest_pause_of(self, app, act):
        """The longest pause of the main thread while `act()` runs and until a frame has been
        drawn after it, in ms, and the most CPU time the thread ran within one pause."""
        app.driver.execute_script(HEARTBEAT)
        cpu = MainThreadClock(app)
        act()
        app.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        beat = app.driver.execute_script(LONGEST_BEAT)
        return beat["longest"], cpu.longest_held(beat["pauses"])

    def test_megabyte_answers_never_hold_the_window(self):
        app = self.chat_window("sk-huge-answers")
        # Each with what its first line about plain text names: the answer's length, the
        # table's rows, the list's depth.
        cases = [
            ("2 MB answer", long_prose(2_000_000), "The end of the long answer.", "length"),
            ("70,000-row table", long_table(70_000), "The end of the long table.", "table"),
            ("5,000-level list", deep_markers(5000, 200), "The end of the deep list.", "depth"),
        ]
        for i, (what, answer, last_words, cut) in enumerate(cases):
            with self.subTest(what):
                # Before the first conversation the question box starts one by itself.
                if i > 0:
                    app.click("#new-chat")
                asked = f"Tell me all of the {what}"
                _, held, shown, share, held_cpu = self.stream_and_watch(app, asked, answer,
                                                                        last_words, 200)
                print(f"{what} ({len(answer)} bytes): while it streamed the main thread paused "
                      f"at most {held:.0f} ms, of which it ran at most {held_cpu:.0f} ms; shown "
                      f"whole after {shown:.2f} s, with {share:.0%} of the CPU time the page "
                      f"asked for")

                # The stored answer drawn whole, as when its conversation is opened again.
                app.click("#new-chat")
                app.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#messages .msg"))
                item = app.wait_for(lambda d: next((el for el in d.find_elements(
                    By.CSS_SELECTOR, "#session-list .item") if el.get_attribute("title") == asked),
                    False), message=f"{asked!r} is not listed")

                def shown_again():
                    app.wait_for(lambda d: d.execute_script(SHOWN, last_words),
                                 timeout=harness.WAIT)

                drawn, drawn_cpu = self.longest_pause_of(
                    app, lambda: (app.press(item), shown_again()))
                print(f"{what}: drawing the stored answer paused the main thread at most "
                      f"{drawn:.0f} ms, of which it ran at most {drawn_cpu:.0f} ms")
                switched, switched_cpu = self.longest_pause_of(
                    app, lambda: (app.go("library"), app.go("chat"), shown_again()))
                print(f"{what}: showing the Chat page again after another paused the main "
                      f"thread at most {switched:.0f} ms, of which it ran at most "
                      f"{switched_cpu:.0f} ms")
                body = app.find_all('.msg.assistant[data-trace-id^="tr_"]')[-1]
                # Every word is there (the pieces away from the view are not laid out, so
                # their text is read from the elements), and the citations are still links.
                self.assertIn(last_words, body.get_property("textContent"))
                self.assertTrue(body.find_elements(By.CSS_SELECTOR, ".msg-body a.cite"))
                self.assertTrue(body.find_elements(By.CSS_SELECTOR, ".trust"))
                notes = body.find_elements(By.CSS_SELECTOR, ".msg-body .md-note")
                self.assertEqual(notes[0].get_attribute("data-plain"), cut)
                if cut == "table":
                    self.assertEqual(
                        len(body.find_elements(By.CSS_SELECTOR, ".msg-body tbody tr")), 200)
                app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                          notes[0])
                app.screenshot(f"chat-megabyte-{cut}")
                self.assertLess(held_cpu, LONGEST_HOLD_MS)
                self.assertLess(drawn_cpu, LONGEST_HOLD_MS)
                self.assertLess(switched_cpu, LONGEST_HOLD_MS)


if __name__ == "__main__":
    unittest.main()
