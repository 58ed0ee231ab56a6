"""Searching a document whose passages overlap: the indexing carries the last sentence of a
passage into the next one, so a word in that sentence is in two passages. The quick search
shows that sentence once."""

import unittest

import harness
import kb_support

RARE = "quokka"


def sentence(n):
    """One sentence of 48 characters; the eighth holds the rare word."""
    text = f"Line {n:02d} says the {RARE} came to tea in the yard." if n == 8 else \
        f"Line {n:02d} says nothing much of any real note here."
    assert len(text) == 48, (n, len(text))
    return text


class SearchOverlap(kb_support.KbTest):
    def test_a_carried_sentence_is_shown_once(self):
        # Passages hold at most 400 characters: eight sentences of 48, the eighth carried into
        # the second passage (up to 80 characters are carried).
        notes = self.profile.folder("notes") / "tea-notes.txt"
        notes.write_text(" ".join(sentence(n) for n in range(1, 21)) + "\n")
        app = self.start_app()
        harness.first_run_to_hashing(app)
        kb_support.create_kb(app, "Notes")
        self.profile.answer_dialog([notes])
        app.click("#kb-import")
        kb_support.wait_run_done(app, "1 indexed")
        found = app.call("global_search", {"query": RARE})["chunks"]
        self.assertEqual(len(found), 2, "the carried sentence is in two passages")

        app.type("#quick-query", RARE)
        app.click("#quick-go")
        app.visible("#quick-results")
        hits = app.find_all("#quick-chunks .hit")
        self.assertEqual(len(hits), 1, [harness.text(h) for h in hits])
        self.assertIn(f"the {RARE} came to tea", harness.text(hits[0]))
        app.screenshot("search-overlap-quick")


if __name__ == "__main__":
    unittest.main()
