#include "conversations/prompt.h"

#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {
namespace {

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

constexpr size_t kSnippetChars = 1200;

}  // namespace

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
  const std::string lowered = icu::to_lower(q);
  bool follows = count_chars(q) < kShortQuestionChars;
  for (std::string_view marker : kFollowupMarkers) {
    if (follows) break;
    follows = lowered.find(marker) != std::string::npos;
  }
  if (!follows) return std::string(q);
  std::string out;
  out.reserve(previous.size() + 1 + q.size());
  out.append(previous).append(" ").append(q);
  return out;
}

Prompt build_prompt(std::string_view question, const std::vector<Evidence>& evidence) {
  Prompt prompt{std::string(kSystemPrompt), {}};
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
  out.append("\nQuestion: ")
      .append(question)
      .append("\n\nAnswer using only the sources above, with inline citations.");
  return prompt;
}

std::string format_evidence_list(const std::vector<Evidence>& evidence) {
  std::string out;
  for (size_t i = 0; i < evidence.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    out.append(n).append(". ").append(evidence[i].snippet).append(" [").append(n).append("]\n\n");
  }
  for (size_t i = 0; i < evidence.size(); ++i) {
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
