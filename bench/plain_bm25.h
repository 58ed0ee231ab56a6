// A textbook BM25 (k1 = 1.2, b = 0.75, idf = ln(1 + (N - df + 0.5) / (df + 0.5))) over a set
// of texts, what a user writes without our code: lower-cased ASCII words, and overlapping
// pairs of characters of each run of ideographs and kana (a lone character as itself).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace tess::bench {

inline bool cjk_or_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Hands each run of ASCII letters and digits (lower-cased) and each run of ideographs and
// kana to the sinks; everything else separates.
template <typename WordSink, typename RunSink>
void plain_walk(std::string_view text, WordSink&& on_word, RunSink&& on_run) {
  std::string word;
  std::u32string run;
  const auto close = [&] {
    if (!word.empty()) on_word(word);
    word.clear();
    if (!run.empty()) on_run(run);
    run.clear();
  };
  for (char32_t c : code_points(text)) {
    const bool ascii_word =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (ascii_word) {
      if (!run.empty()) close();
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (cjk_or_kana(c)) {
      if (!word.empty()) close();
      run.push_back(c);
    } else {
      close();
    }
  }
  close();
}

inline std::vector<std::string> bm25_tokens(std::string_view text) {
  std::vector<std::string> out;
  plain_walk(
      text, [&](const std::string& word) { out.push_back(word); },
      [&](const std::u32string& run) {
        if (run.size() == 1) out.push_back(utf8_of(run));
        for (size_t i = 0; i + 1 < run.size(); ++i) out.push_back(utf8_of(run.substr(i, 2)));
      });
  return out;
}

class PlainBm25 {
 public:
  explicit PlainBm25(const std::vector<std::string>& texts) {
    lengths_.reserve(texts.size());
    double total = 0;
    for (size_t d = 0; d < texts.size(); ++d) {
      std::unordered_map<std::string, int> tf;
      const std::vector<std::string> tokens = bm25_tokens(texts[d]);
      for (const std::string& t : tokens) ++tf[t];
      for (auto& [t, n] : tf) postings_[t].push_back({d, n});
      lengths_.push_back(static_cast<double>(tokens.size()));
      total += static_cast<double>(tokens.size());
    }
    average_ = texts.empty() ? 1 : std::max(1.0, total / static_cast<double>(texts.size()));
  }

  // The texts' indexes, best first, at most `limit`.
  std::vector<size_t> search(std::string_view query, size_t limit) const {
    std::vector<std::string> terms = bm25_tokens(query);
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    std::unordered_map<size_t, double> scores;
    const double n = static_cast<double>(lengths_.size());
    for (const std::string& t : terms) {
      auto it = postings_.find(t);
      if (it == postings_.end()) continue;
      const double df = static_cast<double>(it->second.size());
      const double idf = std::log(1 + (n - df + 0.5) / (df + 0.5));
      for (const auto& [d, f] : it->second) {
        const double tf = f;
        const double norm = kK1 * (1 - kB + kB * lengths_[d] / average_);
        scores[d] += idf * tf * (kK1 + 1) / (tf + norm);
      }
    }
    std::vector<std::pair<double, size_t>> ranked;
    for (const auto& [d, s] : scores) ranked.push_back({-s, d});
    const size_t k = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k),
                      ranked.end());
    std::vector<size_t> out;
    for (size_t i = 0; i < k; ++i) out.push_back(ranked[i].second);
    return out;
  }

 private:
  static constexpr double kK1 = 1.2;
  static constexpr double kB = 0.75;
  std::unordered_map<std::string, std::vector<std::pair<size_t, int>>> postings_;
  std::vector<double> lengths_;
  double average_ = 1;
};

}  // namespace tess::bench
