/*
 * Sorts a query into comparison, summary or lookup from its wording alone. The query is
 * lower-cased once, then word lists and a count of the distinct things it names are tried in a
 * fixed order, and the first rule that applies decides. Matching is by substring on the lowered
 * text, so list entries must be lower case too.
 */
#include "retrieval/query_class.h"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "retrieval/text_classes.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {
namespace {

// An entry also matches inside longer words: "differ" covers "different".
constexpr auto kComparisonWords = std::to_array<std::string_view>(
    {"对比", "相比", "比较", "区别", "差异", "优劣", "异同", "分别", "各自", "哪个更", "哪个好",
     "vs", "versus", "compare", "difference", "differ"});

constexpr auto kSummaryWords = std::to_array<std::string_view>(
    {"总结",   "梳理",   "概述",      "概览",    "综述",     "全景",     "整体",
     "有哪些", "都包含", "包含哪些",  "清单",    "分类",     "归纳",     "流程",
     "列出",   "主要包", "summarize", "summary", "overview", "list all", "landscape"});

// Applied in this order, so "以及" separates as a whole before "及" does.
constexpr auto kEntitySeparators = std::to_array<std::string_view>(
    {"以及", "和", "与", "跟", "及", "、", "/", ",", "，", ";", "；", " vs ", " versus ", " and ",
     "对比", "相比", "分别", "compare", "differ"});

constexpr auto kEntityStopWords = std::to_array<std::string_view>(
    {"什么", "如何", "怎么", "多少", "哪些", "哪个", "是否",  "可以", "这个", "那个", "一下", "的",
     "了",   "吗",   "呢",   "请",   "what", "how",  "which", "when", "who",  "the",  "is",   "are",
     "and",  "of",   "to",   "in",   "on",   "for",  "a",     "an",   "it",   "do",   "does"});

// Adding or removing a list entry means changing its count here, or the build stops.
static_assert(kComparisonWords.size() == 16 && kSummaryWords.size() == 21 &&
              kEntitySeparators.size() == 19 && kEntityStopWords.size() == 35);

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  // A byte search is enough: in valid UTF-8 a match of whole characters cannot begin inside
  // another character.
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool is_word_char(char32_t c) { return is_cjk_ideograph(c) || is_alphanumeric(c); }

// Each separator splits the pieces left by those before it: "x和y,z" becomes "x" and "y,z", then
// "x", "y" and "z". Pieces are views into text, which must outlive them, and may be empty where
// separators touch or end the text.
std::vector<std::string_view> split_all(std::string_view text) {
  std::vector<std::string_view> pieces = {text};
  for (std::string_view sep : kEntitySeparators) {
    std::vector<std::string_view> next;
    for (std::string_view piece : pieces) {
      size_t start = 0;
      while (true) {
        const size_t at = piece.find(sep, start);
        if (at == std::string_view::npos) {
          next.push_back(piece.substr(start));
          break;
        }
        next.push_back(piece.substr(start, at - start));
        start = at + sep.size();
      }
    }
    pieces = std::move(next);
  }
  return pieces;
}

}  // namespace

// Expects lowered text. Repeats count once, so "模型和模型" gives 1.
size_t count_entities(std::string_view lower) {
  std::set<std::string, std::less<>> entities;
  for (std::string_view piece : split_all(lower)) {
    const std::string_view trimmed = trim_white_space(piece);
    if (trimmed.empty()) continue;
    const std::u32string chars = code_points(trimmed);
    size_t words = 0;
    for (char32_t c : chars) words += is_word_char(c) ? 1 : 0;
    // This counts characters, not words, and ignores spaces and punctuation. Single characters and
    // pieces above ten, such as a whole undivided question, name no entity.
    if (words < 2 || words > 10) continue;
    size_t first = 0;
    size_t last = chars.size();
    while (first < last && !is_word_char(chars[first])) ++first;
    while (last > first && !is_word_char(chars[last - 1])) --last;
    if (first == last) continue;
    // Outer punctuation is stripped so that "what?" meets the stop word "what". The whole core
    // must equal a stop word: "the model" stays.
    const std::string core = utf8_of(std::u32string_view(chars).substr(first, last - first));
    bool stop = false;
    for (std::string_view s : kEntityStopWords) stop = stop || core == s;
    if (stop) continue;
    entities.emplace(trimmed);
  }
  return entities.size();
}

QueryClass classify_query(std::string_view query) {
  const std::string lower = icu::to_lower(query);
  if (contains_any(lower, kComparisonWords)) return QueryClass::kComparison;
  const size_t entities = count_entities(lower);
  // Tested before the summary words, so "总结苹果和香蕉", with the pieces "总结苹果" and "香蕉", is a
  // comparison.
  if (entities >= 2) return QueryClass::kComparison;
  if (contains_any(lower, kSummaryWords)) return QueryClass::kSummary;
  // An undivided question of 20 ideographs is one piece over the limit of ten, so it has no entity
  // and becomes a summary; one of 15 stays a lookup.
  if (count_chars(lower) > 17 && entities == 0) return QueryClass::kSummary;
  return QueryClass::kLookup;
}

}  // namespace tess::retrieval
