#include "retrieval/term_ties.h"

#include <cmath>

#include "base/utf8.h"
#include "retrieval/text_classes.h"

namespace tess::retrieval {
namespace {

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000; }

// Kana and ideographs stand next to each other without spaces, so a term of them has no word
// boundary to test.
bool boundless(char32_t c) { return is_cjk_ideograph(c) || (c >= 0x3040 && c <= 0x30FF); }

// The character that ends right before byte `pos`.
char32_t char_before(std::string_view text, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_utf8_at(text, start).value;
}

bool whole_at(std::string_view text, size_t pos, size_t length) {
  if (pos > 0 && is_alphanumeric(char_before(text, pos))) return false;
  return pos + length >= text.size() || !is_alphanumeric(decode_utf8_at(text, pos + length).value);
}

}  // namespace

TieScorer::TieScorer(std::string_view query, const std::vector<std::string>& terms)
    : terms_(terms.size()), words_(terms) {
  std::string buffer;
  const std::u32string chars = code_points(lower_text_view(query, buffer));
  // The query as written: double quotes dropped (they only mark a phrase), spaces collapsed.
  std::u32string phrase;
  for (char32_t c : chars) {
    if (c == '"') continue;
    if (is_space(c)) {
      if (!phrase.empty() && phrase.back() != ' ') phrase.push_back(' ');
      continue;
    }
    phrase.push_back(c);
  }
  while (!phrase.empty() && phrase.back() == ' ') phrase.pop_back();
  phrase_ = utf8_of(phrase);
  if (terms.size() == 1 && phrase_ == terms.front()) phrase_.clear();
  // One-letter words, with a punctuation character written right before them.
  for (size_t i = 0; i < chars.size(); ++i) {
    const bool alone = is_alphanumeric(chars[i]) && !boundless(chars[i]) &&
                       (i == 0 || !is_alphanumeric(chars[i - 1])) &&
                       (i + 1 == chars.size() || !is_alphanumeric(chars[i + 1]));
    if (!alone) continue;
    std::u32string mark(1, chars[i]);
    if (i > 0 && !is_space(chars[i - 1]) && chars[i - 1] != '"') mark.insert(0, 1, chars[i - 1]);
    words_.push_back(utf8_of(mark));
  }
  for (const std::string& w : words_) {
    const std::u32string cps = code_points(w);
    word_like_.push_back(!cps.empty() && !boundless(cps.front()));
  }
}

TieKey TieScorer::key(std::string_view raw) const {
  std::string buffer;
  const std::string_view text = lower_text_view(raw, buffer);
  const bool phrase = !phrase_.empty() && text.find(phrase_) != std::string_view::npos;
  size_t whole_words = 0;
  bool all_whole = true;
  double often = 0;
  for (size_t w = 0; w < words_.size(); ++w) {
    const std::string& word = words_[w];
    double whole = 0;
    double inside = 0;
    for (size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + word.size())) {
      (!word_like_[w] || whole_at(text, at, word.size()) ? whole : inside) += 1;
    }
    if (whole > 0) ++whole_words;
    if (w < terms_ && whole == 0 && inside > 0) all_whole = false;
    often += std::log1p(whole + inside / 2);
  }
  const double levels = static_cast<double>(words_.size() + 1);
  const double within =
      (phrase ? levels : 0) + static_cast<double>(whole_words) + often / (1 + often);
  return {within / (2 * levels), all_whole};
}

bool TieLevels::add(size_t found) {
  if (found >= counts_.size()) return false;
  ++counts_[found];
  size_t above = 0;
  for (size_t level = counts_.size() - 1; level > floor_; --level) {
    above += counts_[level];
    if (above >= kTieDepth) {
      floor_ = level;
      break;
    }
  }
  return found >= floor_;
}

ScoreMap ranking_keys(const ScoreMap& scores, const ScoreMap& ties) {
  ScoreMap out;
  out.reserve(scores.size());
  for (const auto& [id, score] : scores) {
    const double* tie = ties.find(id);
    out[id] = score + (tie == nullptr ? 0 : kTieScale * *tie);
  }
  return out;
}

}  // namespace tess::retrieval
