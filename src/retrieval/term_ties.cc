#include "retrieval/term_ties.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/utf8.h"
#include "indexing/case_map.h"
#include "retrieval/text_classes.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {
namespace {

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000; }

// Kana and ideographs stand next to each other without spaces, so a term of them has no word
// boundary to test.
bool boundless(char32_t c) { return is_cjk_ideograph(c) || (c >= 0x3040 && c <= 0x30FF); }

// BM25's saturation and length normalisation, over a chunk of this many bytes on average.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kTypicalBytes = 1000;

}  // namespace

TieScorer::TieScorer(std::string_view query, const std::vector<std::string>& terms)
    : terms_(terms.size()) {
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
  // A phrase that is one of the terms says nothing the term does not.
  if (std::find(terms.begin(), terms.end(), phrase_) != terms.end()) phrase_.clear();
  phrase_finder_ = TermFinder(phrase_);
  for (size_t i = 0; i < terms.size(); ++i) {
    bool inside_another = false;
    for (size_t j = 0; j < terms.size(); ++j) {
      inside_another = inside_another || (j != i && terms[j].find(terms[i]) != std::string::npos);
    }
    must_be_whole_.push_back(!inside_another);
  }
  std::vector<std::string> words = terms;
  // One-letter words, with a punctuation character written right before them.
  for (size_t i = 0; i < chars.size(); ++i) {
    const bool alone = is_alphanumeric(chars[i]) && !boundless(chars[i]) &&
                       (i == 0 || !is_alphanumeric(chars[i - 1])) &&
                       (i + 1 == chars.size() || !is_alphanumeric(chars[i + 1]));
    if (!alone) continue;
    std::u32string mark(1, chars[i]);
    if (i > 0 && !is_space(chars[i - 1]) && chars[i - 1] != '"') mark.insert(0, 1, chars[i - 1]);
    words.push_back(utf8_of(mark));
  }
  words.push_back(phrase_);
  for (const std::string& w : words) {
    case_free_ = case_free_ && indexing::case_free(w);
    ascii_ = ascii_ && is_ascii(w);
  }
  words.pop_back();
  for (const std::string& w : words) {
    const std::u32string cps = code_points(w);
    finders_.emplace_back(w);
    word_like_.push_back(!cps.empty() && !boundless(cps.front()));
  }
  weights_.assign(finders_.size(), 1.0);
}

void TieScorer::set_weights(std::vector<double> weights) {
  if (weights.size() != terms_) return;
  // A one-letter word has no count of its own: it weighs as the query's terms do on average.
  double sum = 0;
  for (double w : weights) sum += w;
  const double mean = terms_ == 0 ? 1.0 : sum / static_cast<double>(terms_);
  weights.resize(finders_.size(), mean);
  weights_ = std::move(weights);
}

double TieScorer::rarity(double docs, double rows) {
  docs = std::clamp(docs, 0.0, rows);
  return std::log1p((rows - docs + 0.5) / (docs + 0.5));
}

// ASCII words are counted where the text's ASCII capitals are taken as small letters, even in
// the rare text with a character that lowers to ASCII (the Kelvin sign): a tie key may miss
// such an occurrence, which costs an order among equals nothing else, and saves a pass over
// every text.
bool TieScorer::needs_full_lowering(std::string_view text) const {
  if (case_free_ || ascii_) return false;
  return !indexing::lowers_as_ascii(text);
}

TieKey TieScorer::key(std::string_view raw) const {
  // The finders take ASCII capitals as small letters, so only a text whose lowering differs
  // otherwise is lowered first.
  std::string lowered;
  const std::string_view text = needs_full_lowering(raw) ? (lowered = icu::to_lower(raw)) : raw;
  const bool phrase = !phrase_.empty() && phrase_finder_.in(text);
  bool all_whole = true;
  double sum = 0;
  const double norm = kK1 * (1 - kB + kB * static_cast<double>(text.size()) / kTypicalBytes);
  for (size_t w = 0; w < finders_.size(); ++w) {
    // A term inside another term of the query (the pairs of an ideograph run) is not counted
    // again: the longer one's count already tells the texts apart.
    if (w < terms_ && !must_be_whole_[w]) continue;
    const TermFinder::Occurrences found = finders_[w].count(text, word_like_[w]);
    if (w < terms_ && must_be_whole_[w] && found.whole == 0 && found.inside > 0) {
      all_whole = false;
    }
    const double tf = static_cast<double>(found.whole) + static_cast<double>(found.inside) / 2;
    sum += weights_[w] * tf * (kK1 + 1) / (tf + norm);
  }
  return {((phrase ? 1 : 0) + sum / (1 + sum)) / 2, all_whole};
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
