// The texts of one question: the retrieval query of a follow-up question, the system and
// user prompts the chat model receives, and the answer made of the evidence passages alone
// when no model answers. Pure functions; they cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tess::conversations {

// The same system prompt for every question, with or without evidence.
extern const std::string_view kSystemPrompt;

// A trimmed question shorter than this (by question_length) leans on the previous one
// whatever its words.
inline constexpr size_t kShortQuestionChars = 15;
// What an ideograph and a kana weigh against a Latin letter: a Chinese character carries
// about a syllable and a morpheme, three or four letters of an English word with its space;
// a kana one mora, about two letters.
inline constexpr size_t kHanLength = 3;
inline constexpr size_t kKanaLength = 2;

// How long a question is by what it says: its characters, each ideograph counted
// kHanLength and each kana kKanaLength times, so "出差审批需要提交哪张表？" is no short question.
size_t question_length(std::string_view question);

// The question trimmed; prefixed with the trimmed previous question and one space when the
// question is short or holds a follow-up marker and a non-blank previous question exists.
// The Chinese markers ("它", "这个", "呢", ...) count anywhere in the question, the English
// ones (" it", "this", "its", ...) only as whole words of the lower-cased question.
std::string followup_query(std::string_view question,
                           const std::optional<std::string>& previous_question);

struct Prompt {
  std::string system;
  std::string user;
};

// The passages are numbered from 1 in evidence order, so the marker [n] of an answer names
// the n-th passage. Snippets longer than 1200 characters are cut and marked " …"; names,
// pages and the question are written whole, unescaped.
Prompt build_prompt(std::string_view question, const std::vector<Evidence>& evidence);

// The numbered passages, each followed by its marker, then one source line per passage;
// empty for no passage.
std::string format_evidence_list(const std::vector<Evidence>& evidence);

}  // namespace tess::conversations
