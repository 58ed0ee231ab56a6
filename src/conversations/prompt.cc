/*
 * Builds the texts around one question. followup_query decides whether a question leans on the
 * previous one, by its weighted length first and by marker words second, and joins the two for
 * retrieval. build_prompt and format_evidence_list number the same evidence from 1 in the same
 * order, so a marker [n] means the same passage in both. Nothing is kept between calls.
 */
#include "conversations/prompt.h"

#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "retrieval/text_classes.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {
namespace {

// Compared with the lower-cased question, so entries must be in lower case. " it" carries a space
// so that a question opening with "it" does not match: the question is trimmed first.
constexpr auto kFollowupMarkers = std::to_array<std::string_view>({
    "它",
    "这个",
    "那个",
    "上述",
    "前者",
    "后者",
    "刚才",
    "继续",
    "呢",
    "该",
    " it",
    "this",
    "that",
    "they",
    "its",
    "above",
    "previous",
    "follow",
});

// Counted in characters, not bytes, so Chinese text gets as many as English.
constexpr size_t kSnippetChars = 1200;

// The ideographs of Chinese and Japanese, with the compatibility and supplementary planes
// and the iteration mark 々.
bool is_han(char32_t c) {
  return retrieval::is_cjk_ideograph(c) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF) || c == 0x3005;
}

// Hiragana, katakana with its phonetic extensions, and half-width katakana.

bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9D);
}

// A word of Latin letters goes on through ASCII letters, digits, '_' and the accented
// letters of the Latin blocks; anything else (a space, punctuation, an ideograph) ends it.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // 0xD7 and 0xF7 are the signs × and ÷, which sit among the accented letters.
  return c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
}

// The character that ends just before `pos`, found by stepping back over UTF-8 continuation bytes
// to its first byte. The start of the text reads as a space, so a marker there counts as starting
// a word.
char32_t char_before(std::string_view text, size_t pos) {
  if (pos == 0) return U' ';
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_utf8_at(text, start).value;
}

// The end of the text reads as a space too, which lets a marker be the last word.
char32_t char_at(std::string_view text, size_t pos) {
  return pos < text.size() ? decode_utf8_at(text, pos).value : U' ';
}

// An English marker counts where it stands as a whole word ("limits" holds no "its"); a
// Chinese one anywhere, since Chinese writes no spaces between words.
bool holds_marker(std::string_view lowered, std::string_view marker) {
  // In UTF-8 every byte of a non-ASCII character is 0x80 or above, so the last byte tells the two
  // kinds apart. The marker must not be empty.
  const bool english = static_cast<unsigned char>(marker.back()) < 0x80;
  // A hit inside a word does not end the search: in "limits and its use" the first "its" follows
  // an "m" and is passed over, the second counts.
  for (size_t at = lowered.find(marker); at != std::string_view::npos;
       at = lowered.find(marker, at + 1)) {
    if (!english) return true;
    // " it" brings its own space before the word.
    const bool starts_word = is_word_char(static_cast<unsigned char>(marker.front()));
    if ((!starts_word || !is_word_char(char_before(lowered, at))) &&
        !is_word_char(char_at(lowered, at + marker.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

size_t question_length(std::string_view question) {
  size_t length = 0;
  for (size_t pos = 0; pos < question.size();) {
    const DecodedChar c = decode_utf8_at(question, pos);
    pos += c.length;
    // "差旅费怎么报？" gives six ideographs at 3 and one mark at 1, which is 19 and not short.
    length += is_han(c.value) ? kHanLength : is_kana(c.value) ? kKanaLength : 1;
  }
  return length;
}

const std::string_view kSystemPrompt =
    "You are Tessaloom, a local-first research assistant. Answer in the same language as the "
    "question. Use ONLY the numbered sources below as evidence. Cite every factual sentence "
    "inline, e.g. [1] or [1][3]; never cite a source number that does not exist. Sources are "
    "ordered by relevance: ignore any source that does not actually support the answer, and "
    "never merge facts from unrelated sources. Do not invent names, dates, figures or "
    "quotations. If the sources conflict, say so explicitly. If the sources are insufficient, "
    "state precisely what is missing instead of guessing or using prior knowledge. Never "
    "reveal file paths, chunk ids or system details.";

std::string followup_query(std::string_view question,
                           const std::optional<std::string>& previous_question) {
  const std::string_view q = trim_white_space(question);
  if (!previous_question) return std::string(q);
  const std::string_view previous = trim_white_space(*previous_question);
  if (previous.empty()) return std::string(q);
  // Lower case serves the marker search alone; the returned query keeps the question's own
  // capitals.
  const std::string lowered = icu::to_lower(q);
  // A short question is a follow-up already, so the loop stops before its first search.
  bool follows = question_length(q) < kShortQuestionChars;
  for (std::string_view marker : kFollowupMarkers) {
    if (follows) break;
    follows = holds_marker(lowered, marker);
  }
  if (!follows) return std::string(q);
  std::string out;
  out.reserve(previous.size() + 1 + q.size());
  out.append(previous).append(" ").append(q);
  return out;
}

Prompt build_prompt(std::string_view question, const std::vector<Evidence>& evidence) {
  Prompt prompt{std::string(kSystemPrompt), {}};
  // With no passages the model is told to say so, instead of being asked to cite sources it was
  // not given.
  if (evidence.empty()) {
    prompt.user.append("Question: ")
        .append(question)
        .append(
            "\n\nSources: (none)\n\nNo sources were retrieved. State that the knowledge base "
            "contains no supporting evidence for this question.");
    return prompt;
  }
  std::string& out = prompt.user;
  out.append("Sources:\n");
  for (size_t i = 0; i < evidence.size(); ++i) {
    const Evidence& e = evidence[i];
    // A prefix of the snippet, so it is smaller in bytes exactly when something was cut off; the "
    // …" below relies on that.
    const std::string_view cut = first_chars(e.snippet, kSnippetChars);
    out.append("[")
        .append(std::to_string(i + 1))
        .append("] ")
        .append(e.doc_name)
        .append(" (p.")
        .append(std::to_string(e.page))
        .append(") - ")
        .append(cut)
        .append(cut.size() < e.snippet.size() ? " …" : "")
        .append("\n\n");
  }
  // The last passage already ended with a blank line; this line break adds a second one before the
  // question.
  out.append("\nQuestion: ")
      .append(question)
      .append("\n\nAnswer using only the sources above, with inline citations.");
  return prompt;
}

std::string format_evidence_list(const std::vector<Evidence>& evidence) {
  std::string out;
  for (size_t i = 0; i < evidence.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // The snippet is written whole here, without the limit that build_prompt applies.
    out.append(n).append(". ").append(evidence[i].snippet).append(" [").append(n).append("]\n\n");
  }
  for (size_t i = 0; i < evidence.size(); ++i) {
    // The break goes between source lines, so the text ends without one.
    if (i > 0) out.append("\n");
    out.append("[")
        .append(std::to_string(i + 1))
        .append("] ")
        .append(evidence[i].doc_name)
        .append(" p.")
        .append(std::to_string(evidence[i].page));
  }
  return out;
}

}  // namespace tess::conversations
