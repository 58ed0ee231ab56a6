#include "retrieval/query_terms.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/utf8.h"
#include "retrieval/text_classes.h"

namespace tess::retrieval {
namespace {

constexpr auto kStopTerms = std::to_array<std::string_view>(
    {"is",   "of",    "to",     "in",   "on",   "or",   "an",    "as",   "at",   "be",
     "do",   "it",    "the",    "and",  "for",  "how",  "why",   "are",  "was",  "has",
     "with", "from",  "this",   "that", "what", "were", "does",  "have", "into", "tell",
     "show", "about", "please", "关于", "如何", "什么", "是否",  "可以", "一下", "告诉",
     "我们", "这个",  "那个",   "哪些", "怎么", "请问", "为什么"});

static_assert(kStopTerms.size() == 47);

// Japanese writes its words without spaces: a reader sees a boundary where the script changes
// between hiragana, katakana and the rest (kanji already stand apart as ideograph runs), so a
// particle in hiragana is no part of the katakana word before it. The prolonged sound mark
// and the iteration marks continue whatever script they follow.
enum class Script { kOther, kHiragana, kKatakana, kSame };

Script script_of(char32_t c) {
  if (c == 0x30FC || c == 0x309D || c == 0x309E || c == 0x30FD || c == 0x30FE) return Script::kSame;
  if (c >= 0x3041 && c <= 0x309F) return Script::kHiragana;
  if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
      (c >= 0xFF66 && c <= 0xFF9F)) {
    return Script::kKatakana;
  }
  return Script::kOther;
}

// Walks the query and hands every closed word (as written) and ideograph run to the sinks.
template <typename WordSink, typename RunSink>
void walk_query(std::string_view query, WordSink&& on_word, RunSink&& on_run) {
  std::u32string word;
  std::u32string run;
  Script word_script = Script::kOther;
  const auto close_word = [&] {
    if (!word.empty()) on_word(std::u32string_view(word));
    word.clear();
  };
  const auto close_run = [&] {
    if (!run.empty()) on_run(std::u32string_view(run));
    run.clear();
  };
  for (char32_t c : code_points(query)) {
    if (is_cjk_ideograph(c)) {
      close_word();
      run.push_back(c);
    } else if (is_alphanumeric(c)) {
      close_run();
      const Script script = script_of(c);
      if (script != Script::kSame) {
        if (!word.empty() && script != word_script) close_word();
        word_script = script;
      }
      word.push_back(c);
    } else {
      close_word();
      close_run();
    }
  }
  close_word();
  close_run();
}

// icu::to_lower of a query word, in one pass when the word lowers as ASCII does (most do).
std::string lower_word(std::u32string_view word) {
  const std::string utf8 = utf8_of(word);
  std::string buffer;
  return std::string(lower_text_view(utf8, buffer));
}

// First occurrences in order, at most kMaxTerms.
std::vector<std::string> distinct_prefix(std::vector<std::string> terms) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string& t : terms) {
    if (out.size() == kMaxTerms) break;
    if (seen.insert(t).second) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

bool is_stop_term(std::string_view term) {
  return std::find(kStopTerms.begin(), kStopTerms.end(), term) != kStopTerms.end();
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  walk_query(
      query,
      [&](std::u32string_view word) {  // push_query_word
        std::string lower = lower_word(word);
        if (count_chars(lower) < 2 || is_stop_term(lower)) return;
        terms.push_back(std::move(lower));
      },
      [&](std::u32string_view run) {  // push_cjk_terms
        if (run.size() == 1) {
          terms.push_back(utf8_of(run));
          return;
        }
        if (run.size() <= 12) {
          std::string whole = utf8_of(run);
          if (!is_stop_term(whole)) terms.push_back(std::move(whole));
        }
        for (size_t i = 0; i + 1 < run.size(); ++i) {
          std::string pair = utf8_of(run.substr(i, 2));
          if (!is_stop_term(pair)) terms.push_back(std::move(pair));
        }
      });
  return distinct_prefix(std::move(terms));
}

std::vector<std::string> fts_terms(std::string_view query) {
  std::vector<std::string> terms;
  walk_query(
      query,
      [&](std::u32string_view word) {  // push_fts_word
        if (word.size() < 3) return;
        std::string lower = lower_word(word);
        if (!is_stop_term(lower)) terms.push_back(std::move(lower));
      },
      [&](std::u32string_view run) {  // push_cjk_trigrams
        for (size_t i = 0; i + 2 < run.size(); ++i) {
          std::string trigram = utf8_of(run.substr(i, 3));
          if (!is_stop_term(trigram)) terms.push_back(std::move(trigram));
        }
      });
  return distinct_prefix(std::move(terms));
}

std::string quote_fts_terms(std::span<const std::string> terms) {
  std::string out;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += " OR ";
    out += '"';
    for (char c : terms[i]) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace tess::retrieval
