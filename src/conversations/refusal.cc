/*
 * Judges from the wording of an answer whether it declines to answer. The text is trimmed and
 * lower-cased, its citation markers are removed, and three phrase lists are tried from the
 * strongest to the weakest. Refusal phrases decide at once, nothing-found phrases depend on length
 * and citations, and uncertainty phrases count only in a short answer without citations.
 */
#include "conversations/refusal.h"

#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {
namespace {

// Searched as substrings of lower-cased text, so a new entry must be in lower case or it will
// never match.
constexpr auto kRefusalPhrases = std::to_array<std::string_view>({
    "无法回答",
    "不能回答",
    "无法作答",
    "无法根据现有资料",
    "无法从现有资料",
    "现有资料不足",
    "资料不足",
    "信息不足",
    "没有足够的信息",
    "没有足够信息",
    "缺乏足够",
    "未找到相关",
    "没有找到相关",
    "无法得出结论",
    "不足以回答",
    "无法给出答案",
    "cannot answer",
    "can't answer",
    "unable to answer",
    "cannot be answered",
    "not enough information",
    "insufficient information",
    "insufficient evidence",
    "don't have enough information",
    "do not have enough information",
    "cannot provide an answer",
    "unable to provide an answer",
    "sources do not contain",
    "provided sources do not",
    "回答できません",
    "回答いたしかねます",
    "情報が不足",
    "根拠が不足",
    "判断できません",
});

// A long cited answer may use one of these about a single detail, so there the position of the
// phrase matters as well.
constexpr auto kNothingFoundPhrases = std::to_array<std::string_view>({
    "没有相关内容",
    "没有提到相关内容",
    "没有相关信息",
    "资料中未",
    "资料中没有",
    "资料里没有",
    "文档中未",
    "文档中没有",
    "未涉及",
    "未提及",
    "未覆盖",
    "没有覆盖",
    "no relevant information",
    "no relevant content",
    "not mentioned",
    "does not mention",
    "do not mention",
    "no mention of",
    "no information about",
    "not covered",
    "does not cover",
    "do not cover",
    "見つかりません",
});

constexpr auto kUncertaintyPhrases = std::to_array<std::string_view>({
    "无法确定",
    "不能确定",
    "无法确认",
    "不确定",
    "not sure",
    "uncertain",
    "cannot be sure",
    "cannot determine",
    "unable to determine",
    "cannot confirm",
    "unable to confirm",
});

// Both limits are compared with the length before markers are removed. An answer of exactly 240
// characters is not long yet, and one of exactly 120 is still short.
constexpr size_t kLongCitedChars = 240;
constexpr size_t kShortUncitedChars = 120;

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::span<const std::string_view> refusal_phrases() { return kRefusalPhrases; }
std::span<const std::string_view> nothing_found_phrases() { return kNothingFoundPhrases; }
std::span<const std::string_view> uncertainty_phrases() { return kUncertaintyPhrases; }

// Removes digits enclosed in a matching pair of brackets: "a[12]b" becomes "ab", while "[]", "[x]"
// and "[1, 2]" stay. It works on code points because 【 and 】 take several bytes in UTF-8.
std::string strip_citation_markers(std::string_view text) {
  const std::u32string chars = code_points(text);
  std::u32string out;
  out.reserve(chars.size());
  size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    const char32_t closer = c == U'[' ? U']' : c == U'\u3010' ? U'\u3011' : 0;
    if (closer == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < chars.size() && is_digit(chars[end])) ++end;
    if (end > i + 1 && end < chars.size() && chars[end] == closer) {
      i = end + 1;
      continue;
    }
    // The character that stopped the digits may open a marker itself.
    out.append(chars, i, end - i);
    // In "[1[2]" the first "[1" is copied and the scan resumes at the second bracket, which
    // removes "[2]". `end` is at least i + 1, so the loop advances.
    i = end;
  }
  return utf8_of(out);
}

bool is_refusal(std::string_view answer) {
  const std::string normal = icu::to_lower(trim_white_space(answer));
  if (normal.empty()) return false;
  const size_t n = count_chars(normal);
  // Taken from the text before stripping, which would remove the brackets. One opening bracket is
  // enough, whatever follows it.
  const bool cited =
      normal.find('[') != std::string::npos || normal.find("\u3010") != std::string::npos;
  // A marker can split a phrase: "资料[1]不足" matches only once it reads "资料不足".
  const std::string stripped = strip_citation_markers(normal);
  if (contains_any(stripped, kRefusalPhrases)) return true;
  if (contains_any(stripped, kNothingFoundPhrases)) {
    if (cited && n > kLongCitedChars) {
      // Converts half the characters into bytes, so the search starts on a character boundary. A
      // phrase in the first half, or across the middle, does not make a long cited answer a
      // refusal.
      const size_t skip = first_chars(stripped, count_chars(stripped) / 2).size();
      return contains_any(std::string_view(stripped).substr(skip), kNothingFoundPhrases);
    }
    return true;
  }
  if (n <= kShortUncitedChars && !cited) return contains_any(stripped, kUncertaintyPhrases);
  return false;
}

}  // namespace tess::conversations
