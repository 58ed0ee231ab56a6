// One lower-cased search term, looked for in the texts of many rows: an occurrence counts
// where the text with its ASCII capitals taken as their small letters holds the term, but
// the text is never lowered or copied. The term's first and last bytes are compared sixteen
// positions at a time and only the positions where both agree are compared in full, so a row
// costs about one read of its text per term, with nothing to set up per row.
#pragma once

#include <string>
#include <string_view>

namespace tess::retrieval {

class TermFinder {
 public:
  // `term`: lower-cased, so it holds no ASCII capital (a capital in it is never matched).
  explicit TermFinder(std::string_view term);

  // Whether the term occurs in `text` with the text's ASCII capitals taken as their small
  // letters and every other byte as it is. An empty term occurs in every text.
  bool in(std::string_view text) const;

  struct Occurrences {
    double whole = 0;   // standing as a whole word
    double inside = 0;  // inside a longer word
  };
  // The occurrences that do not overlap, found as `in` finds them; with `test_bounds` false
  // every one counts as whole.
  Occurrences count(std::string_view text, bool test_bounds) const;

  const std::string& term() const { return term_; }

 private:
  std::string term_;
};

// Whether the `length` bytes at `pos` stand as a word of their own: no letter or digit
// right before or after them.
bool whole_word_at(std::string_view text, size_t pos, size_t length);

}  // namespace tess::retrieval
